// fifo_link: non-blocking FIFO I/O with deadlines.
#include "fifo_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ctl_failure.h"

namespace dalvo {
namespace {

std::string why() { return std::strerror(errno); }

[[noreturn]] void fail(exit_status status, const std::string& line) {
  throw ctl_failure(status, line);
}

unique_fd open_fifo(const std::string& path, int access) {
  unique_fd fd(::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENXIO)
      fail(exit_status::no_service,
           "cannot open " + path + ": no service reads it (is dalvo running?)");
    fail(exit_status::no_service, "cannot open " + path + ": " + why());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    fail(exit_status::no_service, "cannot examine " + path + ": " + why());
  if (!S_ISFIFO(st.st_mode)) fail(exit_status::no_service, "cannot use " + path + ": not a FIFO");
  return fd;
}

void wake_up(int) {}

// A one-shot SIGALRM `after` from now, whose handler does nothing but
// interrupt a blocking call (no SA_RESTART); the previous handler and a
// disarmed timer come back when it ends.
class alarm_after {
 public:
  explicit alarm_after(std::chrono::milliseconds after) {
    struct sigaction wake {};
    wake.sa_handler = wake_up;
    ::sigemptyset(&wake.sa_mask);
    ::sigaction(SIGALRM, &wake, &previous_);
    itimerval timer{};
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(after).count();
    timer.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(us % 1000000);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
  }
  alarm_after(const alarm_after&) = delete;
  alarm_after& operator=(const alarm_after&) = delete;
  ~alarm_after() {
    const int saved = errno;
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous_, nullptr);
    errno = saved;
  }
  bool rang() const {
    itimerval left{};
    ::getitimer(ITIMER_REAL, &left);
    return left.it_value.tv_sec == 0 && left.it_value.tv_usec == 0;
  }

 private:
  struct sigaction previous_ {};
};

std::string seconds_text(std::chrono::milliseconds t) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(t.count()) / 1000.0);
  return text;
}

// Takes an exclusive flock on `fd`, waiting at most `wait`: the alarm
// interrupts the blocking call, so the wait ends the moment the lock is
// free, with no polling. False when the time ran out (errno EINTR) or the
// lock cannot be had (its errno).
bool lock_exclusively(int fd, std::chrono::milliseconds wait) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;
  const alarm_after alarm(wait);
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    // Another signal than the alarm goes on waiting while the alarm is due.
    if (errno != EINTR || alarm.rang()) return false;
  }
}

void take_dialogue_lock(int fd, const std::string& path, std::chrono::milliseconds wait) {
  if (lock_exclusively(fd, wait)) return;
  if (errno == EINTR)
    fail(exit_status::timeout, "cannot lock " + path + ": another dalvo-ctl kept it for " +
                                   seconds_text(wait) + " (a listen holds it until it is stopped)");
  fail(exit_status::no_service, "cannot lock " + path + ": " + why());
}

// Milliseconds from now to `until`, rounded up so that a wait never ends
// just before its deadline, and never negative.
int poll_timeout(deadline until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - ctl_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

}  // namespace

fifo_link::fifo_link(const std::string& in_path, const std::string& out_path,
                     std::chrono::milliseconds lock_wait)
    : in_path_(in_path), out_path_(out_path) {
  // The input first: whether a service reads it is the question that
  // matters, and the answer names the right path.
  to_service_ = open_fifo(in_path, O_WRONLY);
  from_service_ = open_fifo(out_path, O_RDONLY);
  take_dialogue_lock(from_service_.get(), out_path, lock_wait);
}

fifo_link fifo_link::listener(const std::string& out_path, std::chrono::milliseconds lock_wait) {
  // Read-write: with a writer of its own the FIFO never reports a hang-up,
  // so a listener waits quietly while no service runs, and goes on when one
  // starts again.
  unique_fd from_service = open_fifo(out_path, O_RDWR);
  take_dialogue_lock(from_service.get(), out_path, lock_wait);
  return fifo_link(unique_fd(), std::move(from_service), std::string(), out_path);
}

fifo_link::fifo_link(unique_fd to_service, unique_fd from_service, std::string in_path,
                     std::string out_path)
    : to_service_(std::move(to_service)),
      from_service_(std::move(from_service)),
      in_path_(std::move(in_path)),
      out_path_(std::move(out_path)) {}

void fifo_link::send(const message& msg, deadline until) {
  std::uint8_t frame[message_record_size]{};  // a frame never carries stale bytes
  std::int32_t len = 0;
  if (!fill_message_buf(msg, frame, len))
    fail(exit_status::protocol, "cannot encode a frame of type " + std::to_string(msg.type));
  for (;;) {
    const ssize_t n = ::write(to_service_.get(), frame, static_cast<std::size_t>(len));
    if (n == len) return;
    if (n >= 0) fail(exit_status::no_service, "cannot write " + in_path_ + ": short write");
    if (errno == EPIPE)
      fail(exit_status::no_service,
           "cannot write " + in_path_ + ": the service stopped reading it");
    if (errno != EAGAIN && errno != EINTR)
      fail(exit_status::no_service, "cannot write " + in_path_ + ": " + why());
    pollfd p{to_service_.get(), POLLOUT, 0};
    if (::poll(&p, 1, poll_timeout(until)) == 0)
      fail(exit_status::timeout, "cannot write " + in_path_ + ": the service does not read it");
  }
}

void fifo_link::stop_when(const volatile std::sig_atomic_t* stop, const sigset_t& wait_mask) {
  stop_ = stop;
  wait_mask_ = wait_mask;
}

bool fifo_link::fill(deadline until) {
  pollfd p{from_service_.get(), POLLIN, 0};
  int ready = 0;
  if (stop_ != nullptr) {
    const int ms = poll_timeout(until);
    const timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    ready = ::ppoll(&p, 1, &wait, &wait_mask_);
  } else {
    ready = ::poll(&p, 1, poll_timeout(until));
  }
  if (ready <= 0) return false;  // time-out, or a signal: the caller looks at its deadline
  if ((p.revents & POLLIN) == 0) {
    if (p.revents & (POLLHUP | POLLERR))
      fail(exit_status::no_service, "cannot read " + out_path_ + ": the service closed it");
    return false;
  }
  std::uint8_t chunk[4096];
  const ssize_t n = ::read(from_service_.get(), chunk, sizeof chunk);
  if (n == 0) fail(exit_status::no_service, "cannot read " + out_path_ + ": the service closed it");
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return false;
    fail(exit_status::no_service, "cannot read " + out_path_ + ": " + why());
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_));
  pending_at_ = 0;
  pending_.insert(pending_.end(), chunk, chunk + n);
  last_byte_ = ctl_clock::now();
  return true;
}

std::optional<scan_event> fifo_link::next(deadline until) {
  for (;;) {
    while (pending_at_ < pending_.size()) {
      if (auto event = scanner_.push(pending_[pending_at_++])) return event;
    }
    deadline wait_until = until;
    if (scanner_.mid_frame()) {
      const deadline gap_ends = last_byte_ + inter_byte_limit;
      if (ctl_clock::now() >= gap_ends) return scanner_.cut();
      wait_until = std::min(until, gap_ends);
    }
    if (ctl_clock::now() >= until || (stop_ != nullptr && *stop_ != 0)) return std::nullopt;
    fill(wait_until);
  }
}

void fifo_link::discard_stale(std::chrono::milliseconds quiet) {
  const deadline give_up = ctl_clock::now() + std::chrono::seconds(2);
  pending_.clear();
  pending_at_ = 0;
  while (ctl_clock::now() < give_up && fill(std::min(give_up, ctl_clock::now() + quiet))) {
    pending_.clear();
    pending_at_ = 0;
  }
  scanner_ = frame_scanner();
}

}  // namespace dalvo
