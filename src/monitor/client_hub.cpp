// The client hub: one queue per client under one lock.
#include "monitor/client_hub.h"

namespace dalvo::monitor {

client_hub::client_hub(std::size_t slots, std::size_t queue_length)
    : slots_(slots), queue_length_(queue_length) {}

std::optional<std::uint64_t> client_hub::join() {
  std::lock_guard guard(lock_);
  if (closed_ || clients_.size() >= slots_) return std::nullopt;
  // Ids count up and are not reused, so a late call with a departed client's id cannot reach a
  // newer client.
  const std::uint64_t id = next_id_++;
  clients_.emplace(id, client_queue{});
  return id;
}

void client_hub::leave(std::uint64_t client) {
  std::lock_guard guard(lock_);
  clients_.erase(client);
}

void client_hub::publish(std::shared_ptr<const std::string> json, std::int64_t samples) {
  {
    std::lock_guard guard(lock_);
    for (auto& [id, queue] : clients_) {
      if (queue.messages.size() >= queue_length_) {
        // Losses add up until a message fits: two dropped messages of 50 samples make the next
        // queued one carry 100.
        queue.missed += samples;
        continue;
      }
      queue.messages.push_back({json, queue.missed});
      queue.missed = 0;
    }
  }
  // All clients wait on this one condition variable, so waking a single thread could pick one
  // whose queue is still empty.
  changed_.notify_all();
}

std::optional<client_message> client_hub::next(std::uint64_t client,
                                               std::chrono::milliseconds wait) {
  std::unique_lock guard(lock_);
  const auto ready = [&] {
    if (closed_) return true;
    const auto it = clients_.find(client);
    // A client that has left counts as ready, so its wait can end without a message.
    return it == clients_.end() || !it->second.messages.empty();
  };
  // Closing wins over queued messages: what is still in the queue is not delivered.
  if (!changed_.wait_for(guard, wait, ready) || closed_) return std::nullopt;
  const auto it = clients_.find(client);
  if (it == clients_.end()) return std::nullopt;
  client_message m = std::move(it->second.messages.front());
  it->second.messages.pop_front();
  return m;
}

void client_hub::close() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock, so a waiter cannot miss it between testing the flag and going to sleep.
    closed_ = true;
  }
  changed_.notify_all();
}

bool client_hub::closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

std::size_t client_hub::clients() const {
  std::lock_guard guard(lock_);
  return clients_.size();
}

std::string message_text(const client_message& m) {
  if (m.missed == 0) return *m.json;
  // The text must end in its brace: {"a":1} with 250 missed becomes {"a":1,"missed":250}.
  std::string text = m.json->substr(0, m.json->size() - 1);  // without the closing brace
  text += ",\"missed\":" + std::to_string(m.missed) + "}";
  return text;
}

}  // namespace dalvo::monitor
