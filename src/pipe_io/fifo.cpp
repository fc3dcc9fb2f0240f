// Opening and checking the FIFOs, and the byte reader with its time-out.
#include "pipe_io/fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fatal_check.h"
#include "common/system_calls.h"

namespace dalvo {
namespace {

std::string line_with_path(const char* format, const char* path) {
  char line[64 + 4096];
  std::snprintf(line, sizeof line, format, path);
  return line;
}

// The lines after the fatal check's: why the open failed (the errno text),
// then how to make a FIFO that is missing.
std::string open_failure_advice(const char* path, int error) {
  char line[64 + 4096];
  std::snprintf(line, sizeof line, log_lines::open_failed_because, path, std::strerror(error));
  std::string advice = line;
  if (error == ENOENT) advice += line_with_path(log_lines::make_the_fifo, path);
  return advice;
}

[[noreturn]] void fail_to_open(const char* path, const std::string& advice) {
  std::fputs(line_with_path(log_lines::cannot_open, path).c_str(), stderr);
  fatal_check(false, fatal_sites::pipe_open, advice.c_str());
  std::abort();  // not reached: the check ends the process
}

// A path that names no FIFO is refused before a byte crosses it: a regular
// file (or a symbolic link planted at a default path in /tmp) would
// otherwise be overwritten by the frames, and a directory would fail every
// read.
bool is_fifo(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

unique_fd open_fifo(const char* path, int access_flags) {
  unique_fd fd(os().open(path, access_flags | O_SYNC | O_NOCTTY));
  if (!fd) fail_to_open(path, open_failure_advice(path, errno));
  if (!is_fifo(fd.get())) {
    fd.reset();
    fail_to_open(path, line_with_path(log_lines::not_a_fifo, path));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  fatal_check(::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) >= 0,
              fatal_sites::pipe_blocking_mode);
  return fd;
}

}  // namespace

fifo_input::fifo_input(const char* path) : read_end_(open_fifo(path, O_RDONLY | O_NONBLOCK)) {
  // Non-blocking, so it cannot wait: the read end is open, so the open
  // succeeds at once.
  own_write_end_.reset(os().open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

void fifo_input::close() {
  read_end_.reset();
  own_write_end_.reset();
}

unique_fd open_output_fifo(const char* path) { return open_fifo(path, O_RDWR); }

std::int32_t read_byte_within(int fd, std::int32_t timeout_ms, std::uint8_t& byte) {
  system_calls& sys = os();
  const auto deadline = sys.now() + std::chrono::milliseconds(timeout_ms);
  // "No byte" always means "none for the whole time-out": a hang-up, an end
  // of file or a failed poll must not return early, or a caller that polls in
  // a loop would spin.
  auto nothing_until_deadline = [&] {
    if (timeout_ms > 0) sys.sleep_until(deadline);
    return 0;
  };
  pollfd p{fd, POLLIN | POLLRDNORM, 0};
  const int ready = sys.poll(&p, 1, timeout_ms);
  if (ready == 0) return 0;
  if (ready < 0) return nothing_until_deadline();
  if ((p.revents & (POLLIN | POLLRDNORM)) == 0) return nothing_until_deadline();
  std::uint8_t got = 0;
  const ssize_t n = sys.read(fd, &got, 1);
  if (n == 1) {
    byte = got;
    return 1;
  }
  if (n == 0) return nothing_until_deadline();
  return -1;
}

}  // namespace dalvo
