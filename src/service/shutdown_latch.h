// shutdown_latch: the service's one "we are stopping" state, in two steps
// that are only ever taken forward.
//
// asked: someone wants the service to stop (the key 'q', a NUL byte, SIGINT,
// SIGTERM, SIGHUP). Waits that could otherwise last for ever (the keyboard
// reading the terminal, the main thread waiting for a controller that has
// stopped reading) poll wait_fd(), which becomes readable, and stays so, at
// this step, and let go.
// quitting: the main loop has handled the quit. The producer threads look at
// this on each pass of their loops and finish; keys other than a quit are no
// longer delivered. Quitting implies asked.
// Both steps are async-signal-safe and may be taken from any thread, any
// number of times.
#pragma once

#include <atomic>

#include "common/unique_fd.h"

namespace dalvo {

class shutdown_latch {
 public:
  shutdown_latch();  // fatal (fatal_sites::shutdown_pipe) if the pipe cannot be made
  shutdown_latch(const shutdown_latch&) = delete;
  shutdown_latch& operator=(const shutdown_latch&) = delete;

  void ask() noexcept;
  void quit() noexcept;
  bool asked() const noexcept { return asked_.load(); }
  bool quitting() const noexcept { return quitting_.load(); }
  // Readable, for good, once asked.
  int wait_fd() const noexcept { return read_end_.get(); }

 private:
  std::atomic<bool> asked_{false};
  std::atomic<bool> quitting_{false};
  unique_fd read_end_;
  unique_fd write_end_;
};

}  // namespace dalvo
