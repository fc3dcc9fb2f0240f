// event_queue: a ring of sixteen slots guarded by its own mutex.
//
// One condition variable serves both waits (for an event, for a free slot),
// so every change is broadcast: a notify_one could wake a waiter of the wrong
// kind and leave the right one asleep.
#include "messaging/event_queue.h"

#include <utility>

namespace dalvo {

namespace {
int next_slot(int i) { return (i + 1) % event_queue::slots; }
}  // namespace

void event_queue::push(event ev) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return next_slot(in_) != out_; });
  events_[in_] = std::move(ev);
  in_ = next_slot(in_);
  changed_.notify_all();
}

event event_queue::pop() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return in_ != out_; });
  event ev = std::move(events_[out_]);
  out_ = next_slot(out_);
  changed_.notify_all();
  return ev;
}

void event_queue::cleanup() {
  // Records are released outside the lock, so a producer woken by the freed
  // slots does not wait on the allocator's work.
  event dropped[slots];
  int n = 0;
  {
    std::lock_guard guard(lock_);
    while (in_ != out_) {
      dropped[n++] = std::move(events_[out_]);
      out_ = next_slot(out_);
    }
    changed_.notify_all();
  }
}

bool event_queue::empty() const {
  std::lock_guard guard(lock_);
  return in_ == out_;
}

event_queue q;

void queue_push(event ev) { q.push(std::move(ev)); }
event queue_pop() { return q.pop(); }
void queue_cleanup() { q.cleanup(); }

}  // namespace dalvo
