// thread_handle: one owned POSIX thread that may have failed to start.
//
// A producer thread whose creation failed is remembered as such, so that the
// shutdown reports its join as failed instead of waiting on a thread that does
// not exist. A started thread is always joined, at the latest by the
// destructor.
#pragma once

#include <pthread.h>

#include "common/system_calls.h"

namespace dalvo {

class thread_handle {
 public:
  using body_fn = void* (*)(void*);

  thread_handle() = default;
  ~thread_handle() { join(); }
  thread_handle(const thread_handle&) = delete;
  thread_handle& operator=(const thread_handle&) = delete;

  // Creates the thread; false when the system refused.
  bool start(body_fn body, void* arg) {
    running_ = os().start_thread(&id_, body, arg) == 0;
    return running_;
  }
  bool running() const { return running_; }
  pthread_t id() const { return id_; }

  // Waits for the thread to end. False when it never started (or was joined
  // already) or when the join reported an error.
  bool join() {
    if (!running_) return false;
    running_ = false;
    return pthread_join(id_, nullptr) == 0;
  }

 private:
  pthread_t id_{};
  bool running_ = false;
};

}  // namespace dalvo
