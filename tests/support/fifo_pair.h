// fifo_pair: the two FIFOs a service and its controller talk over, in a
// fresh temporary directory of their own, and the byte-level helpers every
// harness on them needs: whole writes and whole frames, each with a deadline.
//
// The end-to-end fixture (service_fixture, the controller's side), the
// service benchmark (through the fixture) and dalvo-ctl's scripted stand-in
// for the service (the service's side) all stand on this.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dalvo::test {

class fifo_pair {
 public:
  // Makes the directory (named after `prefix`) and the FIFOs `in` and `out`
  // in it; throws std::system_error on failure.
  explicit fifo_pair(const std::string& prefix = "dalvo-fifos");
  ~fifo_pair();  // removes the directory with everything in it
  fifo_pair(const fifo_pair&) = delete;
  fifo_pair& operator=(const fifo_pair&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path in() const { return dir_ / "in"; }    // controller -> service
  std::filesystem::path out() const { return dir_ / "out"; }  // service -> controller

 private:
  std::filesystem::path dir_;
};

using deadline = std::chrono::steady_clock::time_point;

// Milliseconds left until `until`, for poll (0 once it has passed).
int milliseconds_left(deadline until);
// Waits for `events` on fd; false at the deadline or on an error.
bool poll_until(int fd, short events, deadline until);

// Writes all of `bytes` to fd (blocking or not); false at the deadline or on
// an error.
bool write_all(int fd, std::span<const std::uint8_t> bytes, deadline until);

// Whole frames out of a byte stream read from one descriptor (which must be
// non-blocking). Bytes that are not yet a whole frame stay for the next call.
class frame_reader {
 public:
  explicit frame_reader(int fd = -1) : fd_(fd) {}
  void reset(int fd) {
    fd_ = fd;
    pending_.clear();
  }

  // The raw bytes of the next frame; nothing at the deadline, when the
  // writer has gone and nothing is left, or when the next byte starts no
  // frame.
  std::optional<std::vector<std::uint8_t>> next(deadline until);
  // Everything until the writer has gone (or the deadline).
  std::vector<std::uint8_t> rest(deadline until);

 private:
  bool fill(std::size_t n, deadline until);

  int fd_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace dalvo::test
