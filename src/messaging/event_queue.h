// event_queue: the bounded FIFO that carries all work to the main thread.
//
// Producers (keyboard, pipe receiver, alarm, signal watcher) push; the main
// thread alone pops. Sixteen slots with one always free, so at most fifteen
// events wait; a push on a full queue blocks until a pop frees a slot, a pop
// on an empty queue blocks until a push. The queue has its own mutex and
// condition variable, never held together with any other lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "messaging/messages.h"

namespace dalvo {

enum class event_source : std::int32_t { EV_KEYBOARD = 0, EV_PIPE = 1, EV_ALARM = 2 };
enum class event_type : std::int32_t {
  EV_REBOOT = 0,
  EV_ABORT = 1,
  EV_QUIT = 2,
  EV_MESSAGE = 3,
  EV_TICK = 4,
};

// One unit of work. For EV_MESSAGE, `data` owns the received record and the
// ownership travels with the event: whoever pops it frees it.
struct event {
  event_source source;
  event_type type;
  std::unique_ptr<message> data;
};

class event_queue {
 public:
  static constexpr int slots = 16;  // capacity slots - 1

  event_queue() = default;
  event_queue(const event_queue&) = delete;
  event_queue& operator=(const event_queue&) = delete;

  // Appends one event; waits while fifteen are queued.
  void push(event ev);
  // Takes the oldest event; waits while none is queued.
  event pop();
  // Drops everything queued, releasing each message record once, and wakes
  // producers waiting for a slot. Never waits for an event. Events pushed
  // after it returns stay queued.
  void cleanup();
  bool empty() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  event events_[slots];
  int in_ = 0;
  int out_ = 0;
};

// The service's one queue: the producer threads push, the main thread pops.
// It lives in static storage and is ready before main() starts.
extern event_queue q;
void queue_push(event ev);
event queue_pop();
void queue_cleanup();

}  // namespace dalvo
