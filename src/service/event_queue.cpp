// event_queue: a ring of sixteen slots guarded by its own mutex.
//
// One condition variable serves both waits (for an event, for a free slot),
// so every change is broadcast: a notify_one could wake a waiter of the wrong
// kind and leave the right one asleep.
#include "service/event_queue.h"

namespace dalvo {

namespace {
int next_slot(int i) { return (i + 1) % event_queue::slots; }
}  // namespace

void event_queue::push(const event& ev) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return next_slot(in_) != out_; });
  events_[in_] = ev;
  in_ = next_slot(in_);
  changed_.notify_all();
}

event event_queue::pop() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return in_ != out_; });
  const event ev = events_[out_];
  out_ = next_slot(out_);
  changed_.notify_all();
  return ev;
}

void event_queue::cleanup() {
  std::lock_guard guard(lock_);
  out_ = in_;
  changed_.notify_all();
}

bool event_queue::empty() const {
  std::lock_guard guard(lock_);
  return in_ == out_;
}

}  // namespace dalvo
