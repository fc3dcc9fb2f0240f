// The relay thread between the keyboard and the event queue.
#include "service/key_relay.h"

#include "service/shutdown_latch.h"
#include "service/thread_data.h"

namespace dalvo {

bool key_relay::start() { return thread_.start(&key_relay::body, this); }

void key_relay::post(event_type type) {
  if (!thread_.running()) {
    deliver(type);
    return;
  }
  {
    std::lock_guard guard(lock_);
    pending_.push_back(type);
  }
  posted_.notify_one();
}

void key_relay::finish() {
  if (!thread_.running()) return;
  {
    std::lock_guard guard(lock_);
    finishing_ = true;
  }
  posted_.notify_one();
  thread_.join();
}

void key_relay::deliver(event_type type) {
  if (type != event_type::quit && td_.latch.quitting()) return;
  td_.queue.push({event_source::keyboard, type});
}

void* key_relay::body(void* self) {
  auto& relay = *static_cast<key_relay*>(self);
  std::unique_lock guard(relay.lock_);
  for (;;) {
    relay.posted_.wait(guard, [&] { return !relay.pending_.empty() || relay.finishing_; });
    if (relay.pending_.empty()) return nullptr;  // finishing, and all delivered
    const event_type type = relay.pending_.front();
    relay.pending_.pop_front();
    guard.unlock();  // never hold the relay's lock while waiting on the queue
    relay.deliver(type);
    guard.lock();
  }
}

}  // namespace dalvo
