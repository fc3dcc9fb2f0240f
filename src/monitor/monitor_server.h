// monitor_server: the live monitor over HTTP: the page, the settings and
// the event stream of the one live signal.
//
//   GET  /              the monitor page (monitor_page.h)
//   GET  /api/settings  the settings in force, one JSON object (live_settings.h)
//   POST /api/settings  a JSON object of settings to change: 200 with the new
//                       settings, applied at the next beat; 400 {"error": ...}
//                       and nothing changed; 413 over 64 KiB; 415 unless JSON
//   GET  /api/choices   what the page offers: the rhythms the tool knows, by
//                       name, annotation label and title (live_settings.h)
//   GET  /stream        Server-Sent Events, one JSON object per message:
//                       start, rate, leads, samples (one array per lead, mV),
//                       beats [{sample, label}], rhythm, hr, t_ms (the first
//                       sample's instant, ms since 1970), missed (samples
//                       skipped before it, when any)
// Anything else is 404; a request with more than 64 header fields 431; on
// the loopback address, a Host naming another machine 403 (a page elsewhere
// cannot reach the monitor through a name that resolves here).
//
// One pacer thread makes the signal in blocks of about 40 ms, each when its
// last sample is due on the monotonic clock (the clock of the system-call
// table, so a test can run it on virtual time), from sample counts, so it
// does not drift. Clients get the blocks through the client hub: at most 32,
// each from the live edge when it joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "monitor/client_hub.h"
#include "monitor/live_settings.h"
#include "monitor/live_signal.h"

namespace httplib {
class Server;
}

namespace dalvo::monitor {

inline constexpr std::size_t max_clients = 32;
inline constexpr std::size_t max_body_bytes = 64 * 1024;
inline constexpr std::size_t max_header_fields = 64;

struct server_options {
  std::string bind = "127.0.0.1";
  int port = 8080;  // 0: any free port
  setting_overrides overrides;
  std::size_t client_queue = 8;  // messages a client may fall behind before it skips
};

class monitor_server {
 public:
  // Throws noise_error when the settings' noise cannot be made; the
  // overrides must give settings (settings_from).
  explicit monitor_server(const server_options& options);
  ~monitor_server();  // stops
  monitor_server(const monitor_server&) = delete;
  monitor_server& operator=(const monitor_server&) = delete;

  // Listens and starts serving: the port listened on, or why not ("Address
  // already in use").
  std::variant<int, std::string> start();
  // Ends every stream, stops listening and joins the threads.
  void stop();

  // Samples made per block: about 40 ms at the sampling rate.
  std::int64_t block_samples() const { return block_samples_; }

 private:
  void route();
  void pace();

  server_options options_;
  std::unique_ptr<httplib::Server> http_;
  client_hub hub_;

  std::mutex change_lock_;  // one change at a time; guards overrides_ and accepted_
  setting_overrides overrides_;
  synth_settings accepted_;

  std::mutex signal_lock_;  // guards signal_
  live_signal signal_;
  std::int64_t block_samples_;

  std::atomic<bool> stopping_{false};
  std::thread listener_, pacer_;
};

}  // namespace dalvo::monitor
