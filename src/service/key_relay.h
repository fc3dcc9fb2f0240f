// key_relay: hands the keyboard's events to the event queue so that reading
// keys never waits on a full queue.
//
// While the main thread waits for a controller that has stopped reading, the
// queue fills up with ticks and frames. A keyboard thread that pushed its
// events itself would then block on the first key, and never read the 'q'
// that ends the wait. So the keyboard posts to this relay, which never
// blocks, and a thread of the relay's own does the waiting pushes, in order.
// Once the service is quitting, keys that would only abort or re-announce are dropped
// instead of delivered: the main loop is ending, and delivering them could
// wait for ever on a queue that nobody empties any more.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "service/event_queue.h"
#include "service/thread_handle.h"

namespace dalvo {

struct thread_data;

class key_relay {
 public:
  explicit key_relay(thread_data& td) : td_(td) {}
  ~key_relay() { finish(); }
  key_relay(const key_relay&) = delete;
  key_relay& operator=(const key_relay&) = delete;

  // Starts the relay thread; without it, post() pushes directly.
  bool start();
  // Queues one keyboard event; never waits while the
  // relay thread runs.
  void post(event_type type);
  // Delivers what is posted (but see above), then ends the relay thread.
  void finish();

 private:
  static void* body(void* self);
  void deliver(event_type type);

  thread_data& td_;
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<event_type> pending_;
  bool finishing_ = false;
  thread_handle thread_;
};

}  // namespace dalvo
