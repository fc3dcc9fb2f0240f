// The end-to-end fixture: process, FIFOs, pseudo-terminal and stream capture.
#include "support/service_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/platform.h"

extern char** environ;

namespace dalvo::test {
namespace {

using clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

void make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) fail("pipe");
  set_cloexec(fds[0]);
  set_cloexec(fds[1]);
}

void open_pseudo_terminal(int& master, int& slave) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("posix_openpt");
  set_cloexec(master);
  const char* name = ptsname(master);
  if (!name) fail("ptsname");
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) fail("open pty slave");
}

}  // namespace

service_fixture::service_fixture(service_options options) {
  // A write to a FIFO whose reader has gone must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  fifos_.emplace("dalvo-e2e");
  try {
    open_pseudo_terminal(pty_master_, pty_slave_);
    tcgetattr(pty_slave_, &attrs_before_);
    if (options.connect) {
      ctl_out_ = ::open(out_fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (ctl_out_ < 0) fail("open outgoing fifo");
      from_service_.reset(ctl_out_);
    }
    make_pipe(wake_);
    spawn(options);
    collector_ = std::thread([this] { collect_streams(); });
    // The service logs this line once both FIFOs are open.
    if (options.connect && wait_for_log("call io_open_read - done\n")) connect_input();
  } catch (...) {
    release();
    throw;
  }
}

void service_fixture::spawn(const service_options& options) {
  const bool faulty = !options.faults.empty() || options.ticks_by_hand;
  const std::string binary = faulty ? options.faulty_binary : options.binary;
  if (binary.empty()) throw std::invalid_argument("service_fixture: no binary for these options");
  std::vector<std::string> args{binary};
  if (options.args) {
    for (std::string a : *options.args) {
      for (std::size_t at; (at = a.find("{dir}")) != std::string::npos;)
        a.replace(at, 5, dir().string());
      args.push_back(a);
    }
  } else {
    args.push_back(in_fifo().string());
    args.push_back(out_fifo().string());
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store(options.env);
  // The tick pipes reach the service as descriptors 3 (ticks) and 4 (queued).
  int ticks[2] = {-1, -1}, queued[2] = {-1, -1};
  std::string faults = options.faults;
  if (options.ticks_by_hand) {
    make_pipe(ticks);
    make_pipe(queued);
    faults += std::string(faults.empty() ? "" : ",") + "ticks_on_fds=3+4";
  }
  if (!faults.empty()) env_store.push_back("DALVO_TEST_FAULTS=" + faults);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  make_pipe(out);
  make_pipe(err);
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int keyboard_fd = options.input == keyboard::terminal ? pty_slave_ : devnull;

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    // A test process killed outright (a time-out, say) takes the service
    // with it instead of leaving it idle for ever, where the system can.
    if (platform::kill_me_when_parent_dies() && ::getppid() != parent) ::_exit(127);
    ::setsid();
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.input == keyboard::closed) {
      ::close(0);
    } else {
      ::dup2(keyboard_fd, 0);
    }
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (options.ticks_by_hand) {
      // Moved out of the way first, so that neither lands on the other.
      const int t = ::fcntl(ticks[0], F_DUPFD, 10), d = ::fcntl(queued[1], F_DUPFD, 10);
      ::dup2(t, 3);
      ::dup2(d, 4);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(devnull);
  if (options.ticks_by_hand) {
    ::close(ticks[0]);
    ::close(queued[1]);
    tick_to_service_ = ticks[1];
    tick_queued_ = queued[0];
  }
  out_pipe_ = out[0];
  err_pipe_ = err[0];
  if (options.output_reader_gone) close_fd(out_pipe_);
  if (pid_ < 0) fail("fork");
}

service_fixture::~service_fixture() { release(); }

void service_fixture::release() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = st;
  }
  from_service_.reset(-1);
  if (collector_.joinable()) {
    char b = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    collector_.join();
  }
  for (int* fd : {&pty_master_, &pty_slave_, &out_pipe_, &err_pipe_, &wake_[0], &wake_[1], &ctl_in_,
                  &ctl_out_, &tick_to_service_, &tick_queued_})
    close_fd(*fd);
  fifos_.reset();
}

// Collects the service's standard output and error, and keeps the
// pseudo-terminal's output side drained, until both streams are closed.
// Whatever the service wrote to standard output before a log line is
// published no later than that line: after each read of standard error,
// standard output is read again for what is already waiting there.
void service_fixture::collect_streams() {
  bool out_open = out_pipe_ >= 0, err_open = true;
  char buf[4096];
  // Reads once from `fd` into `into`; false once the stream has ended.
  auto read_into = [&](int fd, std::string& into) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
  };
  auto waiting = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
  };
  while (out_open || err_open) {
    pollfd fds[4] = {{out_open ? out_pipe_ : -1, POLLIN, 0},
                     {err_open ? err_pipe_ : -1, POLLIN, 0},
                     {pty_master_, POLLIN, 0},
                     {wake_[0], POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[3].revents) break;
    if (fds[2].revents & POLLIN) [[maybe_unused]]
      ssize_t n = ::read(pty_master_, buf, sizeof buf);
    std::string out, err;
    if (fds[1].revents) {
      err_open = read_into(err_pipe_, err);
      while (out_open && waiting(out_pipe_)) {
        out_open = read_into(out_pipe_, out);
      }
    } else if (fds[0].revents) {
      out_open = read_into(out_pipe_, out);
    }
    std::lock_guard guard(lock_);
    output_ += out;
    log_ += err;
    changed_.notify_all();
  }
  std::lock_guard guard(lock_);
  streams_closed_ = true;
  changed_.notify_all();
}

bool service_fixture::wait_for(milliseconds timeout, const auto& done) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return done() || streams_closed_; }) && done();
}

std::string service_fixture::log() const {
  std::lock_guard guard(lock_);
  return log_;
}

std::string service_fixture::output() const {
  std::lock_guard guard(lock_);
  return output_;
}

bool service_fixture::wait_for_log(std::string_view needle, milliseconds timeout, int count) {
  return wait_for(timeout, [&] {
    int found = 0;
    for (std::size_t at = log_.find(needle); at != std::string::npos;
         at = log_.find(needle, at + needle.size()))
      ++found;
    return found >= count;
  });
}

bool service_fixture::wait_for_output(std::string_view needle, milliseconds timeout) {
  return wait_for(timeout, [&] { return output_.find(needle) != std::string::npos; });
}

bool service_fixture::collect_up_to_now(milliseconds timeout) {
  constexpr std::string_view marker = "DEBUG: Set signal fail!\n";
  int seen = 0;
  {
    std::lock_guard guard(lock_);
    for (std::size_t at = log_.find(marker); at != std::string::npos;
         at = log_.find(marker, at + marker.size()))
      ++seen;
  }
  // The main thread writes the spinner and every log line of earlier events
  // before it handles this request; the Pipe thread logs a damaged frame
  // before it queues a later one. So once this line is in, all of those are.
  std::optional<message> answer = request(set_signal_frame(5), timeout);
  if (!answer || answer->type != MSG_ERROR) return false;
  return wait_for_log(marker, timeout, seen + 1);
}

bool service_fixture::connect_input(milliseconds timeout) {
  close_fd(ctl_in_);
  const auto deadline = clock::now() + timeout;
  // Opening for writing without blocking fails (ENXIO) while nobody has the
  // FIFO open for reading; the service opens it right at its start.
  for (;;) {
    ctl_in_ = ::open(in_fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (ctl_in_ >= 0) return true;
    if (errno != ENXIO || clock::now() >= deadline) return false;
    // No event announces a reader; the service logs its open before we get
    // here, so this retry is only a safety net.
    poll_until(wake_[0], 0, clock::now() + 10ms);
  }
}

void service_fixture::disconnect_input() { close_fd(ctl_in_); }

bool service_fixture::send(std::span<const std::uint8_t> bytes, milliseconds timeout) {
  return write_all(ctl_in_, bytes, clock::now() + timeout);
}

message frame_of(std::uint8_t type) {
  message m{};
  m.type = type;
  return m;
}

message set_signal_frame(double hrt, double lf, double hf, double lhfr) {
  message m = frame_of(MSG_SET_SIGNAL);
  m.data.set_signal = {hrt, lf, hf, lhfr};
  return m;
}

std::vector<std::uint8_t> encoded(const message& m) {
  std::uint8_t buf[message_record_size];
  std::int32_t len = 0;
  if (!fill_message_buf(m, buf, len)) return {};
  return {buf, buf + len};
}

bool service_fixture::send(const message& m, milliseconds timeout) {
  const std::vector<std::uint8_t> frame = encoded(m);
  return !frame.empty() && send(frame, timeout);
}

std::optional<std::vector<std::uint8_t>> service_fixture::read_frame_bytes(milliseconds timeout) {
  return from_service_.next(clock::now() + timeout);
}

std::optional<message> service_fixture::read_frame(milliseconds timeout) {
  std::optional<std::vector<std::uint8_t>> bytes = read_frame_bytes(timeout);
  if (!bytes) return std::nullopt;
  message m{};
  if (!parse_message_buf(*bytes, m)) return std::nullopt;
  return m;
}

std::vector<std::uint8_t> service_fixture::read_until_closed(milliseconds timeout) {
  return from_service_.rest(clock::now() + timeout);
}

std::optional<message> service_fixture::request(const message& m, milliseconds timeout) {
  if (!send(m, timeout)) return std::nullopt;
  return read_frame(timeout);
}

// Probes alternate between MSG_GET_VERSION (answered by MSG_VERSION) and
// MSG_ABORT (answered by MSG_OK while idle, without a log line). Answers come
// in order, so once the answer to the latest probe has arrived no answer to
// an earlier one can follow; an answer to an earlier probe only proves that
// the drain is over and that the latest one will be answered too.
bool service_fixture::wait_until_serving(milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  const message probes[2] = {{MSG_GET_VERSION, {}}, {MSG_ABORT, {}}};
  const std::uint8_t answers[2] = {MSG_VERSION, MSG_OK};
  for (int k = 0; clock::now() < deadline; k ^= 1) {
    if (!send(probes[k], 1s)) return false;
    auto answer_by = std::min(deadline, clock::now() + 700ms);
    while (std::optional<message> m = read_frame(milliseconds(milliseconds_left(answer_by)))) {
      if (m->type == answers[k]) return true;
      if (m->type == answers[k ^ 1]) {
        answer_by = deadline;  // the drain is over: the latest probe will be answered
        continue;
      }
      if (m->type != MSG_STARTUP) return false;
    }
  }
  return false;
}

bool service_fixture::press(std::string_view keys) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(keys.data());
  std::size_t left = keys.size();
  while (left > 0) {
    ssize_t n = ::write(pty_master_, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<termios> service_fixture::terminal_attributes() const {
  termios t{};
  if (tcgetattr(pty_slave_, &t) != 0) return std::nullopt;
  return t;
}

bool service_fixture::terminal_is_as_before() const {
  const std::optional<termios> now = terminal_attributes();
  const termios& before = attrs_before_;
  return now && now->c_iflag == before.c_iflag && now->c_oflag == before.c_oflag &&
         now->c_cflag == before.c_cflag && now->c_lflag == before.c_lflag &&
         std::memcmp(now->c_cc, before.c_cc, sizeof before.c_cc) == 0;
}

void service_fixture::signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

bool service_fixture::tick(milliseconds timeout) {
  const auto deadline = clock::now() + timeout;
  // One byte on `tick_queued_` each time the alarm waits for a tick, which
  // it does once its previous tick is queued.
  auto alarm_waits = [&] {
    char b = 0;
    return poll_until(tick_queued_, POLLIN, deadline) && ::read(tick_queued_, &b, 1) == 1;
  };
  if (tick_to_service_ < 0) return false;
  if (!alarm_waiting_known_ && !alarm_waits()) return false;
  alarm_waiting_known_ = true;
  const char b = 't';
  return ::write(tick_to_service_, &b, 1) == 1 && alarm_waits();
}

void service_fixture::release_ticks() { close_fd(tick_to_service_); }

std::optional<int> service_fixture::wait_exit(milliseconds timeout) {
  // The shutdown joins the Alarm thread, which needs its ticks for that.
  release_ticks();
  if (!status_) {
    // The service's standard error closes when it exits.
    {
      std::unique_lock guard(lock_);
      if (!changed_.wait_for(guard, timeout, [&] { return streams_closed_; })) return std::nullopt;
    }
    int st = 0;
    rusage usage{};
    if (::wait4(pid_, &st, 0, &usage) != pid_) return std::nullopt;
    status_ = st;
    auto as_us = [](const timeval& t) {
      return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    life_cpu_ = std::chrono::duration_cast<std::chrono::microseconds>(as_us(usage.ru_utime) +
                                                                      as_us(usage.ru_stime));
  }
  if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
  if (WIFSIGNALED(*status_)) return 128 + WTERMSIG(*status_);
  return std::nullopt;
}

std::optional<std::chrono::microseconds> service_fixture::cpu_time() const {
  return platform::cpu_time_of(pid_);
}

std::optional<std::chrono::microseconds> service_fixture::stop(milliseconds timeout) {
  disconnect_input();
  signal(SIGTERM);
  if (!wait_exit(timeout)) return std::nullopt;
  return life_cpu_;
}

}  // namespace dalvo::test
