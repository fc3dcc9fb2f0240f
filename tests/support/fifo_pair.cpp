// The FIFO directory and the deadline-bound byte helpers.
#include "support/fifo_pair.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "messaging/messages.h"

namespace dalvo::test {

// Sets up two FIFOs in a private directory and moves bytes over descriptors against an absolute
// deadline. Writers loop in write_all. Readers go through frame_reader, where fill gathers raw
// bytes in pending_, and next and rest take them out from the front. Because the deadline is a
// point in time, not a duration, retries after a signal or a partial transfer share one time
// budget.
fifo_pair::fifo_pair(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  dir_ = pattern;
  if (::mkfifo(in().c_str(), 0600) != 0 || ::mkfifo(out().c_str(), 0600) != 0) {
    // Saved first because remove_all may overwrite errno; the cleanup is done here since a
    // throwing constructor never reaches the destructor.
    const int err = errno;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::system_error(err, std::generic_category(), "mkfifo");
  }
}

fifo_pair::~fifo_pair() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

int milliseconds_left(deadline until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
  // Clamped at 0 because poll takes a negative timeout as an endless wait. With 0, poll still
  // reports what is ready right now.
  return static_cast<int>(std::max<long long>(left, 0));
}

bool poll_until(int fd, short events, deadline until) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, milliseconds_left(until));
    // Also true when poll reports only an error or hang-up, so the caller's next read or write has
    // to find that out.
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, deadline until) {
  while (!bytes.empty()) {
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      // A partial write keeps the unsent tail: 4 of 10 bytes written leaves 6 for the next round.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else if (!poll_until(fd, POLLOUT, until)) {
      return false;
    }
  }
  return true;
}

// Reads until at least n bytes are pending; false at the deadline or once the
// writer has gone and nothing is left.
bool frame_reader::fill(std::size_t n, deadline until) {
  while (pending_.size() < n) {
    if (fd_ < 0) return false;
    std::uint8_t buf[4096];
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got > 0) {
      pending_.insert(pending_.end(), buf, buf + got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) return false;
    // Empty (EAGAIN), or no writer (0). Before the writer has opened the FIFO
    // poll waits; after it has gone poll reports a hang-up.
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_left(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // A hang-up can arrive together with POLLIN while bytes are still buffered, so only a hang-up
    // without POLLIN ends the reading.
    if (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR))) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> frame_reader::next(deadline until) {
  if (!fill(1, until)) return std::nullopt;
  // The first byte alone gives the frame's whole length, that byte included. If it gives none, it
  // stays pending, and later calls fail on it too until rest or reset clears it.
  const std::optional<std::int32_t> size = get_message_size(pending_[0]);
  if (!size) return std::nullopt;
  if (!fill(static_cast<std::size_t>(*size), until)) return std::nullopt;
  std::vector<std::uint8_t> frame(pending_.begin(), pending_.begin() + *size);
  pending_.erase(pending_.begin(), pending_.begin() + *size);
  return frame;
}

std::vector<std::uint8_t> frame_reader::rest(deadline until) {
  // Asking for one byte more than is held makes each successful round grow pending_, until fill
  // fails.
  while (fill(pending_.size() + 1, until)) {
  }
  return std::exchange(pending_, {});
}

}  // namespace dalvo::test
