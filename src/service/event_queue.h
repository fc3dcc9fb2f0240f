// event_queue: the bounded FIFO that carries all work to the main thread.
//
// Producers (keyboard, pipe receiver, alarm, signal watcher) push; the main
// thread alone pops. Sixteen slots with one always free, so at most fifteen
// events wait; a push on a full queue blocks until a pop frees a slot, a pop
// on an empty queue blocks until a push. A received frame travels inside its
// event, by value: nothing is allocated per frame, and nothing is left to
// free when events are dropped. The queue has its own mutex and condition
// variable, never held together with any other lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "messaging/messages.h"

namespace dalvo {

// Who produced an event.
enum class event_source : std::int32_t { keyboard = 0, pipe = 1, alarm = 2 };
// What it asks for.
enum class event_type : std::int32_t {
  announce_again = 0,  // send the start-up announcement again (key 'r')
  abort_signal = 1,    // drop a waiting signal and tell the controller (key 'a')
  quit = 2,            // the orderly shutdown (key 'q', a signal; from the pipe: its end)
  frame_received = 3,  // a checked frame from the controller, in `frame`
  tick = 4,            // stream a signal now if one is ready
};

struct event {
  event_source source;
  event_type type;
  message frame{};  // for frame_received
};

class event_queue {
 public:
  static constexpr int slots = 16;  // capacity slots - 1

  event_queue() = default;
  event_queue(const event_queue&) = delete;
  event_queue& operator=(const event_queue&) = delete;

  // Appends one event; waits while fifteen are queued.
  void push(const event& ev);
  // Takes the oldest event; waits while none is queued.
  event pop();
  // Drops everything queued and wakes producers waiting for a slot. Never
  // waits for an event. Events pushed after it returns stay queued.
  void cleanup();
  bool empty() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  event events_[slots]{};
  int in_ = 0;
  int out_ = 0;
};

}  // namespace dalvo
