// signal_watcher: SIGINT, SIGTERM and SIGHUP become an ordinary request to stop.
//
// The three signals are blocked in every thread (block_stop_signals must run
// before any thread starts) and taken by one thread with sigwait, so nothing
// runs in signal-handler context. The first of them asks the shutdown latch
// and queues a keyboard quit, which the main loop handles exactly like the
// key 'q'; later ones change nothing.
#pragma once

#include <atomic>

#include "service/thread_handle.h"

namespace dalvo {

class event_queue;
class shutdown_latch;

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread
// it starts afterwards.
void block_stop_signals();
// Gives the three signals back their default action (when no watcher runs).
void unblock_stop_signals();
// A reader of standard output or error that goes away must not end the
// service: writes to a broken pipe then fail with EPIPE instead of raising
// SIGPIPE. (The outgoing FIFO never breaks: the service holds a read end.)
void ignore_broken_pipes();

class signal_watcher {
 public:
  signal_watcher(event_queue& q, shutdown_latch& latch) : queue_(q), latch_(latch) {}
  ~signal_watcher() { finish(); }
  signal_watcher(const signal_watcher&) = delete;
  signal_watcher& operator=(const signal_watcher&) = delete;

  bool start();
  // Ends the watcher thread and joins it; idempotent.
  void finish();

 private:
  static void* body(void* self);

  event_queue& queue_;
  shutdown_latch& latch_;
  thread_handle thread_;
  std::atomic<bool> finishing_{false};
};

}  // namespace dalvo
