// stop_request: a latched "the service is asked to stop" flag that blocking
// waits can include in their poll set.
//
// The keyboard thread blocks reading the terminal and the main thread may
// block writing to a controller that has stopped reading. Neither may outlive
// a stop request (the key 'q', a NUL byte, SIGINT, SIGTERM, SIGHUP), so both
// poll the read end of a private pipe that request() makes readable for good.
// request() is async-signal-safe and may be called from any thread, any
// number of times.
#pragma once

#include <atomic>

namespace dalvo {

class stop_request {
 public:
  stop_request();  // fatal (my_assert) if the pipe cannot be made
  ~stop_request();
  stop_request(const stop_request&) = delete;
  stop_request& operator=(const stop_request&) = delete;

  void request() noexcept;
  bool requested() const noexcept { return requested_.load(); }
  // Becomes readable, and stays so, once request() has been called.
  int wait_fd() const noexcept { return read_fd_; }

 private:
  std::atomic<bool> requested_{false};
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace dalvo
