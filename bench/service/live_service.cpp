// live_service: start, talk to and stop one dalvo program.
#include "live_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dalvo::bench {

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The service ignores its input until the input has been silent this long.
constexpr auto drain_pause = 700ms;

// mkdtemp writes the name it chose over the X's in place, so the returned pattern is the path of
// the directory it created.
std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dalvo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Turns a deadline into a poll timeout. The cast drops fractions, so one is added to keep poll
// from waking early: 2.4 ms left becomes 3. A passed deadline never yields a negative number,
// which poll would take as waiting forever.
int milliseconds_until(clock_type::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

pid_t start_program(const std::string& binary, const std::filesystem::path& dir) {
  // The paths are built before the fork, so the child allocates no memory between fork and exec.
  const std::string in = (dir / "in").string(), out = (dir / "out").string();
  const std::string log = (dir / "log").string();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null_fd = ::open("/dev/null", O_RDWR);
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(log_fd, 2);
  ::execl(binary.c_str(), binary.c_str(), in.c_str(), out.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

// A write-only open of a FIFO succeeds without waiting only once a reader is
// there: retry until the service has opened its input.
int open_input_when_ready(const std::filesystem::path& fifo) {
  const auto deadline = clock_type::now() + 10s;
  while (clock_type::now() < deadline) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // The non-blocking flag was needed only to probe for a reader. With it cleared, a write to a
    // full pipe waits for room.
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    // ENXIO means no reader yet; any other error won't pass with time, so it goes straight to the
    // throw.
    if (errno != ENXIO) break;
    std::this_thread::sleep_for(2ms);
  }
  throw std::runtime_error("the service did not open its input pipe");
}

}  // namespace

live_service::live_service(const std::string& binary) : dir_(make_temp_dir()) {
  if (::mkfifo((dir_ / "in").c_str(), 0600) != 0 || ::mkfifo((dir_ / "out").c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo failed");
  }
  // Our read end exists before the service starts, so nothing it sends is lost.
  from_service_ = ::open((dir_ / "out").c_str(), O_RDONLY | O_NONBLOCK);
  pid_ = start_program(binary, dir_);
  to_service_ = open_input_when_ready(dir_ / "in");
}

live_service::~live_service() {
  // The process has to be gone before its directory is removed. After an earlier stop() this call
  // does nothing, since both pid_ and to_service_ are then -1.
  stop();
  if (from_service_ >= 0) ::close(from_service_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool live_service::wait_until_serving() {
  // The start-up announcement comes first; after it, stay silent for longer
  // than the drain's pause, then ask until an answer comes.
  if (!read_frame(10s)) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::this_thread::sleep_for(drain_pause);
    const std::uint8_t get_version[] = {MSG_GET_VERSION, 0xFB};
    if (!send(get_version)) return false;
    // Other frames that arrive before the answer are read and dropped.
    while (auto f = read_frame(drain_pause)) {
      if ((*f)[0] == MSG_VERSION) return true;
    }
  }
  return false;
}

// A write may take only part of the bytes, so the loop goes on with the rest. False can therefore
// mean that some bytes were already sent.
bool live_service::send(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(to_service_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool live_service::send(const message& m) {
  std::uint8_t buf[message_record_size];
  std::int32_t len = 0;
  return fill_message_buf(m, buf, len) && send(std::span(buf, static_cast<std::size_t>(len)));
}

// Makes at most one read, appending whatever has come to pending_, be it part of a frame or
// several.
bool live_service::fill_from_pipe(clock_type::time_point deadline) {
  pollfd p{from_service_, POLLIN, 0};
  if (::poll(&p, 1, milliseconds_until(deadline)) <= 0) return false;
  std::uint8_t chunk[65536];
  const ssize_t n = ::read(from_service_, chunk, sizeof chunk);
  if (n <= 0) return false;
  pending_.insert(pending_.end(), chunk, chunk + n);
  return true;
}

// Serves buffered bytes before touching the pipe. With 7 bytes pending and a 5-byte frame at the
// front, it returns those 5, sets head_ to 5 and leaves 2 for the next call.
std::optional<frame_bytes> live_service::read_frame(milliseconds timeout) {
  const auto deadline = clock_type::now() + timeout;
  for (;;) {
    const std::size_t available = pending_.size() - head_;
    if (available > 0) {
      const auto size = get_message_size(pending_[head_]);
      if (!size) return std::nullopt;  // out of step: not a frame start
      if (available >= static_cast<std::size_t>(*size)) {
        const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(head_);
        frame_bytes f(first, first + *size);
        head_ += static_cast<std::size_t>(*size);
        // Consumed bytes stay in front of head_ until the buffer is used up, which saves shifting
        // the rest after every frame.
        if (head_ == pending_.size()) {
          pending_.clear();
          head_ = 0;
        }
        return f;
      }
    }
    // Bytes that were just read get another look even if the deadline has passed meanwhile.
    if (!fill_from_pipe(deadline) && clock_type::now() >= deadline) return std::nullopt;
  }
}

void live_service::disconnect_input() {
  if (to_service_ >= 0) ::close(to_service_);
  // Marks the descriptor closed, so a second call can't close an unrelated file that was given the
  // same number.
  to_service_ = -1;
}

// Waits up to 10 seconds for the service to have its input open for reading, and throws if it does
// not.
void live_service::reconnect_input() {
  disconnect_input();
  to_service_ = open_input_when_ready(dir_ / "in");
}

std::optional<std::chrono::microseconds> live_service::stop() {
  disconnect_input();
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  const auto deadline = clock_type::now() + 5s;
  int status = 0;
  rusage usage{};
  bool in_time = true;
  // With WNOHANG, wait4 returns 0 while the program still runs; once it has ended, the call reaps
  // it and fills in its usage.
  while (::wait4(pid_, &status, WNOHANG, &usage) == 0) {
    if (clock_type::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::wait4(pid_, &status, 0, &usage);
      in_time = false;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // The reaped pid may be reused by the system, so it must not be signalled again.
  pid_ = -1;
  if (!in_time) return std::nullopt;
  auto as_us = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return std::chrono::duration_cast<std::chrono::microseconds>(as_us(usage.ru_utime) +
                                                               as_us(usage.ru_stime));
}

std::string live_service::log_tail() const {
  std::ifstream log(dir_ / "log");
  std::stringstream all;
  all << log.rdbuf();
  const std::string s = all.str();
  // Cuts by bytes, so the text may begin in the middle of a line: a 5000-byte log is returned from
  // byte 3000 on.
  return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
}

}  // namespace dalvo::bench
