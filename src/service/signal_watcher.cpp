// The signal-watching thread.
#include "service/signal_watcher.h"

#include <pthread.h>
#include <signal.h>

#include "service/event_queue.h"
#include "service/shutdown_latch.h"

namespace dalvo {
namespace {

// Blocking, unblocking and sigwait all take their set from here, so the watcher waits for exactly
// the signals that are blocked.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

bool signal_watcher::start() { return thread_.start(&signal_watcher::body, this); }

void signal_watcher::finish() {
  // Covers a thread that never started and a second call, since join clears the running state.
  if (!thread_.running()) return;
  // Must be set before the signal is sent; otherwise the watcher could take this SIGTERM for a
  // real stop request and go back to waiting.
  finishing_.store(true);
  // The signal is blocked everywhere, so it stays pending for the watcher
  // until its sigwait takes it.
  pthread_kill(thread_.id(), SIGTERM);
  thread_.join();
}

void* signal_watcher::body(void* self) {
  auto& w = *static_cast<signal_watcher*>(self);
  const sigset_t set = stop_signals();
  bool fired = false;
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    // Tested before `fired`, so finish() ends the loop even when an earlier signal has already
    // asked for the stop.
    if (w.finishing_.load()) break;
    if (fired) continue;
    fired = true;
    w.latch_.ask();
    w.queue_.push({event_source::keyboard, event_type::quit});
  }
  return nullptr;
}

}  // namespace dalvo
