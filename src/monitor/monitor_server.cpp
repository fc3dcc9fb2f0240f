// The monitor's HTTP side (cpp-httplib) and its pacer.
#include "monitor/monitor_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/system_calls.h"
#include "monitor/monitor_page.h"

// Debian's HTTP library is a shared library built without ThreadSanitizer.
// Its function-local statics are guarded by plain loads that the sanitizer
// cannot see, so the first requests served at once look like races on them
// inside the library. Under ThreadSanitizer the memory accesses that the
// library itself makes (memcpy, memcmp, send, ...) are therefore not
// checked; every access of this program's own code still is.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DALVO_UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DALVO_UNDER_THREAD_SANITIZER 1
#endif
#ifdef DALVO_UNDER_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
#endif

namespace dalvo::monitor {
namespace {

using json = nlohmann::json;

std::string error_json(const std::string& message) { return json{{"error", message}}.dump(); }

void answer_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(error_json(message), "application/json");
}

// The message of one block, as every client gets it.
std::string block_json(const live_block& b, int rate, double t_ms) {
  json beats = json::array();
  for (const live_beat& beat : b.beats) {
    beats.push_back({{"sample", beat.sample}, {"label", std::string(1, beat.label)}});
  }
  return json{{"start", b.start}, {"rate", rate},       {"leads", b.leads}, {"samples", b.samples},
              {"beats", beats},   {"rhythm", b.rhythm}, {"hr", b.hr},       {"t_ms", t_ms}}
      .dump();
}

// The host part of a Host header: "127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "[::1]".
std::string host_part(const std::string& host) {
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

bool is_loopback_name(const std::string& host) {
  const std::string name = host_part(host);
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool is_loopback_address(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

// The listening socket: the address may be taken again at once after a
// stop, but never shared with a server still running; a small send buffer,
// which accepted sockets inherit, so that a client that stops reading fills
// it soon and skips ahead instead of being served from a deep backlog.
void listening_socket_options(socket_t sock) {
  const int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const int send_buffer = 32 * 1024;
  ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
}

// Sample k's instant: start + k / rate, from whole seconds and the rest.
system_calls::clock::time_point due_time(system_calls::clock::time_point start, std::int64_t k,
                                         std::int64_t rate) {
  using namespace std::chrono;
  return start + seconds(k / rate) + nanoseconds((k % rate) * 1000000000 / rate);
}

// The wall-clock instant, in ms since 1970, of a moment on the monotonic clock.
double wall_ms_of(system_calls::clock::time_point when) {
  using namespace std::chrono;
  const auto now_wall = system_clock::now();
  const auto now_mono = os().now();
  const auto wall = now_wall - duration_cast<system_clock::duration>(now_mono - when);
  return duration<double, std::milli>(wall.time_since_epoch()).count();
}

const synth_settings& checked(const std::variant<synth_settings, std::string>& s) {
  if (const auto* why = std::get_if<std::string>(&s)) throw std::invalid_argument(*why);
  return std::get<synth_settings>(s);
}

}  // namespace

monitor_server::monitor_server(const server_options& options)
    : options_(options),
      http_(std::make_unique<httplib::Server>()),
      hub_(max_clients, options.client_queue),
      overrides_(options.overrides),
      accepted_(checked(settings_from(options.overrides))),
      signal_(accepted_),
      block_samples_(std::max<std::int64_t>(1, std::llround(0.04 * signal_.rate()))) {
  route();
}

monitor_server::~monitor_server() { stop(); }

void monitor_server::route() {
  httplib::Server& http = *http_;
  // Every stream holds a worker while it runs: room for all of them, and
  // for the page and the settings beside.
  http.new_task_queue = [] { return new httplib::ThreadPool(max_clients + 16); };
  http.set_payload_max_length(max_body_bytes);
  http.set_socket_options(listening_socket_options);
  http.set_keep_alive_timeout(5);
  http.set_read_timeout(5);
  // A client that takes nothing for this long is let go.
  http.set_write_timeout(10);

  const bool loopback = is_loopback_address(options_.bind);
  http.set_pre_routing_handler([loopback](const httplib::Request& req, httplib::Response& res) {
    if (req.headers.size() > max_header_fields) {
      answer_error(res, 431, "more than " + std::to_string(max_header_fields) + " header fields");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (loopback && !is_loopback_name(req.get_header_value("Host"))) {
      answer_error(res, 403, "this monitor answers on the loopback address only");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) {
      answer_error(res, 404, "no such page");
    } else if (res.status == 413) {
      answer_error(res, 413, "the request is larger than 64 KiB");
    } else {
      answer_error(res, res.status,
                   "the request cannot be served (" + std::to_string(res.status) + ")");
    }
  });

  http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                   "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                   "frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(monitor_page()), "text/html; charset=utf-8");
  });

  http.Get("/api/settings", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard guard(change_lock_);
    res.set_header("Cache-Control", "no-store");
    res.set_content(settings_json(accepted_), "application/json");
  });

  http.Get("/api/choices", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(choices_json(), "application/json");
  });

  http.Post("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0) {
      answer_error(res, 415, "the settings must be sent as application/json");
      return;
    }
    std::lock_guard guard(change_lock_);
    auto change = apply_change(overrides_, req.body);
    if (const auto* why = std::get_if<std::string>(&change)) {
      answer_error(res, 400, *why);
      return;
    }
    accepted_change& accepted = std::get<accepted_change>(change);
    std::unique_ptr<prepared_source> source;
    try {
      source = std::make_unique<prepared_source>(accepted.settings);
    } catch (const noise_error& e) {
      answer_error(res, 400, e.what());
      return;
    }
    {
      std::lock_guard signal_guard(signal_lock_);
      signal_.change(std::move(source));
    }
    overrides_ = std::move(accepted.overrides);
    accepted_ = accepted.settings;
    res.set_content(settings_json(accepted_), "application/json");
  });

  http.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
    const auto client = hub_.join();
    if (!client) {
      answer_error(
          res, 503,
          "the monitor serves at most " + std::to_string(max_clients) + " clients at once");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    const std::uint64_t id = *client;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, id](std::size_t, httplib::DataSink& sink) {
          const auto m = hub_.next(id, std::chrono::milliseconds(1000));
          if (hub_.closed()) {
            sink.done();
            return true;
          }
          // Nothing for a second: a comment keeps the connection and finds
          // a client that has gone.
          const std::string text = m ? "data: " + message_text(*m) + "\n\n" : std::string(":\n\n");
          return sink.write(text.data(), text.size());
        },
        [this, id](bool) { hub_.leave(id); });
  });
}

std::variant<int, std::string> monitor_server::start() {
  errno = 0;
  int port = options_.port;
  if (port == 0) {
    port = http_->bind_to_any_port(options_.bind);
    if (port < 0) port = 0;
  } else if (!http_->bind_to_port(options_.bind, port)) {
    port = 0;
  }
  if (port == 0) return std::string(errno != 0 ? std::strerror(errno) : "cannot bind");
  listener_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() reaches the listener only once it runs: wait for that (a
  // moment; listening on a bound socket does not fail).
  for (int i = 0; i < 5000 && !http_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pacer_ = std::thread([this] { pace(); });
  return port;
}

void monitor_server::stop() {
  stopping_ = true;
  hub_.close();
  if (http_) http_->stop();
  if (listener_.joinable()) listener_.join();
  if (pacer_.joinable()) pacer_.join();
}

void monitor_server::pace() {
  const auto start = os().now();
  const std::int64_t rate = signal_.rate();
  live_block block;
  std::int64_t made = 0;
  while (!stopping_) {
    os().sleep_until(due_time(start, made + block_samples_ - 1, rate));
    if (stopping_) break;
    {
      std::lock_guard guard(signal_lock_);
      signal_.next(static_cast<std::size_t>(block_samples_), block);
    }
    const double t_ms = wall_ms_of(due_time(start, made, rate));
    made += block_samples_;
    hub_.publish(
        std::make_shared<const std::string>(block_json(block, static_cast<int>(rate), t_ms)),
        block_samples_);
  }
}

}  // namespace dalvo::monitor
