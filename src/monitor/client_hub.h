// client_hub: the clients of the one live stream, each with a short queue
// of its own, so that a client that stops reading never slows the others.
//
// The pacer publishes every message once; each client connected then gets
// it in its queue. A client whose queue is full loses the message, and the
// next message it does get carries the number of samples it missed, so it
// knows how far it skipped ahead. A client starts with what is published
// after it joined (the live edge). The hub has a fixed number of slots; a
// slot is held from join() until leave(), however slowly its client reads.
//
// Every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dalvo::monitor {

// One message as a client gets it.
struct client_message {
  std::shared_ptr<const std::string> json;  // a JSON object, shared by all clients
  std::int64_t missed = 0;                  // samples dropped for this client just before it
};

class client_hub {
 public:
  client_hub(std::size_t slots, std::size_t queue_length);

  // A new client's slot number, or nothing when every slot is taken or the
  // hub is closed.
  std::optional<std::uint64_t> join();
  // Frees the slot; its queue is dropped.
  void leave(std::uint64_t client);

  // Queues `json`, a message of `samples` samples, for every client.
  void publish(std::shared_ptr<const std::string> json, std::int64_t samples);

  // The client's next message, waiting up to `wait` for one; nothing after
  // the wait, or at once once the hub is closed (see closed()).
  std::optional<client_message> next(std::uint64_t client, std::chrono::milliseconds wait);

  // Ends every wait; no client joins after.
  void close();
  bool closed() const;
  std::size_t clients() const;

 private:
  struct client_queue {
    std::deque<client_message> messages;
    std::int64_t missed = 0;  // samples dropped since the last message queued
  };

  const std::size_t slots_, queue_length_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::uint64_t, client_queue> clients_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

// The text a client is sent for `m`: the shared object, with "missed"
// added when samples were dropped before it.
std::string message_text(const client_message& m);

}  // namespace dalvo::monitor
