// Whole-frame writes to the outgoing pipe that the shutdown latch can interrupt.
//
// A frame no longer than PIPE_BUF goes into a pipe in one piece or not at
// all when the descriptor is non-blocking, so a frame is either written whole
// or, once the latch is asked, not at all. Where PIPE_BUF is smaller than the
// largest frame (516 bytes), a write may go through in part; the rest is then
// always completed, for a little while even after the latch was asked,
// because a controller cannot resynchronise on a torn frame.
#include "service/send_message.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "common/system_calls.h"
#include "service/shutdown_latch.h"

namespace dalvo {
namespace {

// How long a frame already begun is still completed after the latch was asked.
constexpr int torn_frame_grace_ms = 1000;

enum class room { available, stopped, failed };

// Waits until the pipe has room, the latch is asked (when `latch` is given)
// or `timeout_ms` passes (-1: no limit); the last two give `stopped`.
room wait_for_room(int fd, const shutdown_latch* latch, int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {latch ? latch->wait_fd() : -1, POLLIN, 0}};
    int n = os().poll(fds, latch ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return room::failed;
    if (n == 0) return room::stopped;  // only with a time-out: the grace is over
    if (fds[0].revents & (POLLERR | POLLNVAL)) return room::failed;
    if (fds[0].revents & POLLOUT) return room::available;
    if (latch && (fds[1].revents & POLLIN)) return room::stopped;
  }
}

// The rest of a frame that went out in part; nothing else is written before
// it is complete, so that no other frame can come between its pieces.
bool finish_torn_frame(int fd, const shutdown_latch& latch, const std::uint8_t* rest,
                       std::size_t len) {
  while (len > 0) {
    ssize_t n = os().write(fd, rest, len);
    if (n > 0) {
      rest += n;
      len -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    room r = wait_for_room(fd, &latch, -1);
    if (r == room::stopped) r = wait_for_room(fd, nullptr, torn_frame_grace_ms);
    if (r != room::available) return false;
  }
  return true;
}

bool write_whole_frame(int fd, const shutdown_latch& latch, const std::uint8_t* bytes,
                       std::size_t len) {
  for (;;) {
    const ssize_t n = os().write(fd, bytes, len);
    if (n == static_cast<ssize_t>(len)) return true;
    if (n > 0) return finish_torn_frame(fd, latch, bytes + n, len - static_cast<std::size_t>(n));
    const int err = errno;
    if (n < 0 && err == EINTR) continue;
    if (n == 0 || (err != EAGAIN && err != EWOULDBLOCK)) return false;
    // Nothing of the frame is out yet: an asked latch drops it whole.
    if (wait_for_room(fd, &latch, -1) != room::available) return false;
  }
}

}  // namespace

bool make_output_interruptible(int fd_out) {
  int fl = fcntl(fd_out, F_GETFL);
  return fl >= 0 && fcntl(fd_out, F_SETFL, fl | O_NONBLOCK) >= 0;
}

bool send_message(int fd_out, const shutdown_latch& latch, const message& msg) {
  // Zeroed: the encoder leaves the unused part of a chunk's sample area as
  // the buffer held it, and that must not be whatever this stack last held
  // (addresses included), nor bytes of no defined value under the checksum.
  std::array<std::uint8_t, message_record_size> buf{};
  std::int32_t len = 0;
  if (!fill_message_buf(msg, buf, len) || len <= 0) return false;
  return write_whole_frame(fd_out, latch, buf.data(), static_cast<std::size_t>(len));
}

}  // namespace dalvo
