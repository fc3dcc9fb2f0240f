// nur_io_nonblock: the named pipes, opened without waiting for the peer, and
// single bytes moved over them.
//
// Hang-ups on the input pipe. When the last writer of a FIFO closes it, poll
// reports a hang-up (or end of file) at once, again and again, until a new
// writer opens it; a reader that polls with a time-out in a loop would then
// spin at full speed. So io_open_read also opens a write end of its own on
// the input pipe and holds it until io_close: with a writer always present the
// pipe never hangs up, poll simply waits for the next byte, and a controller
// that opens the pipe again is heard at once. As a second line of defence
// io_getc_timeout never reports "no byte" before its time-out has passed.
#include "pipe_io/nur_io_nonblock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/my_assert.h"
#include "common/system_calls.h"

namespace dalvo {

namespace {

constexpr const char* module_name = "nur_io_nonblock";

// The write ends held on input pipes, each owned here from io_open_read until
// io_close of its read descriptor (or the end of the process).
class held_write_ends {
 public:
  held_write_ends() = default;
  held_write_ends(const held_write_ends&) = delete;
  held_write_ends& operator=(const held_write_ends&) = delete;
  ~held_write_ends() {
    std::lock_guard guard(lock_);
    for (const auto& [reader, writer] : ends_) ::close(writer);
  }

  void hold(int read_fd, int write_fd) {
    std::lock_guard guard(lock_);
    // A stale entry for a reused descriptor number belongs to a pipe that was
    // closed behind our back: its write end is closed now.
    close_end_of(read_fd);
    ends_.emplace_back(read_fd, write_fd);
  }

  void release(int read_fd) {
    std::lock_guard guard(lock_);
    close_end_of(read_fd);
  }

 private:
  void close_end_of(int read_fd) {
    for (auto it = ends_.begin(); it != ends_.end(); ++it) {
      if (it->first == read_fd) {
        ::close(it->second);
        ends_.erase(it);
        return;
      }
    }
  }

  std::mutex lock_;
  std::vector<std::pair<int, int>> ends_;
};

held_write_ends& write_ends() {
  static held_write_ends ends;
  return ends;
}

// A path that names no FIFO is refused before a byte crosses it: a regular
// file (or a symbolic link planted at a default path in /tmp) would
// otherwise be overwritten by the frames, and a directory would fail every
// read. The fatal lines are those of a pipe that cannot be opened, and one
// more says why.
bool is_fifo(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

void fail_to_open(const char* path, int open_errno) {
  std::fprintf(stderr, "ERROR: Cannot open file %s\n", path);
  if (open_errno == ENOENT) {
    const std::string advice = std::string("INFO: create the FIFO first: mkfifo ") + path + "\n";
    my_assert_with_advice(false, "io_open", 24, module_name, advice.c_str());
  }
  my_assert(false, "io_open", 24, module_name);
}

int io_open(const char* path, int access_flags) {
  const int fd = os().open(path, access_flags | O_SYNC | O_NOCTTY);
  if (fd < 0) fail_to_open(path, errno);
  if (!is_fifo(fd)) {
    ::close(fd);
    std::fprintf(stderr, "ERROR: Cannot open file %s\n", path);
    const std::string advice = std::string("ERROR: ") + path + " is not a FIFO\n";
    my_assert_with_advice(false, "io_open", 24, module_name, advice.c_str());
  }
  const int flags = ::fcntl(fd, F_GETFL);
  my_assert(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) >= 0, "io_open", 29, module_name);
  return fd;
}

// Opens a write end on the FIFO whose read end `read_fd` is. Non-blocking, so
// it cannot wait: the read end is open, so the open succeeds at once. If it
// fails anyway (no write permission, say), the service still works; only a
// hang-up then costs the controller up to one time-out of latency.
void hold_write_end(const char* path, int read_fd) {
  const int writer = os().open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (writer >= 0) write_ends().hold(read_fd, writer);
}

}  // namespace

int io_open_read(const char* path) {
  const int fd = io_open(path, O_RDONLY | O_NONBLOCK);
  hold_write_end(path, fd);
  return fd;
}

int io_open_write(const char* path) { return io_open(path, O_RDWR); }

void io_close(int fd) {
  write_ends().release(fd);
  ::close(fd);
}

std::int32_t io_getc_timeout(int fd, std::int32_t timeout_ms, std::uint8_t& byte) {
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

int io_getc(int fd) {
  std::uint8_t got = 0;
  if (::read(fd, &got, 1) != 1) return -1;
  return static_cast<signed char>(got);
}

int io_putc(int fd, int value) {
  const auto b = static_cast<std::uint8_t>(value & 0xFF);
  return static_cast<int>(::write(fd, &b, 1));
}

}  // namespace dalvo
