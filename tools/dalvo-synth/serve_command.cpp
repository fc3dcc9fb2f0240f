// dalvo-synth serve: options, the server's start, and the wait for a stop.
//
// The settings are those of `dalvo-synth stream` (each checked as it is
// read, with the same messages); the monitor itself is src/monitor. Once it
// listens, the program says where on standard output ("dalvo-synth: serving
// the monitor at http://ADDR:PORT/") and waits for SIGINT or SIGTERM, which
// end it with status 0. A port that cannot be had ends it with status 1.
#include "serve_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "cli/command_line.h"
#include "common/number_text.h"
#include "monitor/monitor_server.h"
#include "signals/noise.h"

extern char** environ;

namespace dalvo::synth {
namespace {

constexpr int status_cannot_serve = 1;

struct serve_request {
  monitor::server_options server;
  bool open = false;
};

int complain(int status, const std::string& what) {
  std::fprintf(stderr, "dalvo-synth: %s\n", what.c_str());
  return status;
}

// The table's rows that are no settings of a live stream.
constexpr std::string_view not_live[] = {"beats", "duration", "series_beats"};

std::string usage_text() {
  const synth_settings defaults;
  std::string text =
      "Usage: dalvo-synth serve [--bind ADDR] [--port N] [--open] [OPTION]...\n"
      "Serve a live bedside monitor of the rhythm model's ECG to a browser.\n"
      "\nServer:\n" +
      cli::help_entry("      --bind ADDR", "listen on ADDR (127.0.0.1: this machine only)") +
      cli::help_entry("      --port N", "listen on port N (8080; 0: any free port)") +
      cli::help_entry("      --open", "open the page in the desktop's browser (xdg-open)") +
      cli::help_entry("  -h, --help", "show this help and exit") +
      "\nSettings (as for dalvo-synth stream; the page changes them live):\n";
  for (const setting_def& row : setting_table()) {
    if (monitor::is_live_setting(row.name)) text += cli::setting_help(row, defaults);
  }
  text +=
      "\nPaths: / (the page), /api/settings (GET, POST JSON), /api/choices (GET),\n"
      "/stream (events).\n"
      "SIGINT or SIGTERM end it with status 0; a port in use, with status 1.\n";
  return text;
}

std::optional<std::string> take_port(serve_request& r, const std::string& v) {
  const std::optional<std::int64_t> port = parse_whole(v);
  if (!port || *port < 0 || *port > 65535) {
    return "--port needs a port number from 0 to 65535, not '" + v + "'";
  }
  r.server.port = static_cast<int>(*port);
  return std::nullopt;
}

// The settings given, as the texts the monitor keeps: each row whose value
// differs from its start-up value, in the form that reads back the same.
monitor::setting_overrides overrides_of(const synth_settings& settings) {
  const synth_settings defaults;
  monitor::setting_overrides given;
  for (const setting_def& row : setting_table()) {
    if (!monitor::is_live_setting(row.name)) continue;
    const std::string text = setting_value_text(row, settings);
    if (text != setting_value_text(row, defaults)) given[std::string(row.name)] = text;
  }
  return given;
}

std::variant<serve_request, int> parse_serve_command(int argc, char** argv) {
  serve_request request;
  synth_settings settings;
  CLI::App app("dalvo-synth serve");
  cli::add_setting_options(app, settings, not_live);
  cli::add_value_option(app, "--port", "N",
                        [&request](const std::string& v) { return take_port(request, v); });
  cli::add_value_option(app, "--bind", "ADDR",
                        [&request](const std::string& v) -> std::optional<std::string> {
                          if (v.empty()) return "--bind needs an address";
                          request.server.bind = v;
                          return std::nullopt;
                        });
  app.add_flag("--open", request.open);
  cli::add_help_flag(app);
  const auto usage = [](const std::string& why) {
    return cli::report_usage_error("dalvo-synth", "dalvo-synth serve", why);
  };
  const cli::parse_outcome outcome = cli::parse_arguments(app, argc, argv);
  if (std::holds_alternative<cli::help_wanted>(outcome)) {
    return cli::print_text("dalvo-synth", usage_text(), status_cannot_serve);
  }
  if (const auto* error = std::get_if<cli::usage_error>(&outcome)) return usage(error->line);
  if (auto error = cli::no_words_expected(std::get<std::vector<std::string>>(outcome))) {
    return usage(error->line);
  }
  request.server.overrides = overrides_of(settings);
  const auto checked = monitor::settings_from(request.server.overrides);
  if (const auto* why = std::get_if<std::string>(&checked)) return usage(*why);
  return request;
}

// SIGINT and SIGTERM are taken by sigwait, not by a handler: blocked here,
// before any thread starts, so that every thread inherits the mask.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::optional<std::string> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string dirs = path;
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(from, to - from)) / program;
    if (to > from && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = to + 1;
  }
  return std::nullopt;
}

// Starts xdg-open on the page, without waiting for it; says so when there
// is none (the monitor serves on all the same).
void open_in_browser(const std::string& url) {
  const auto opener = find_on_path("xdg-open");
  if (!opener) {
    std::fprintf(stderr, "dalvo-synth: serve: no xdg-open here; open %s yourself\n", url.c_str());
    return;
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::string program = *opener, target = url;
  char* args[] = {program.data(), target.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, &attributes, args, environ) != 0) {
    std::fprintf(stderr, "dalvo-synth: serve: cannot run %s\n", program.c_str());
  }
  posix_spawnattr_destroy(&attributes);
}

std::string url_host(const std::string& bind) {
  return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

int serve(const serve_request& r) {
  const sigset_t stops = stop_signals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // xdg-open's children are not waited for.
  std::signal(SIGCHLD, SIG_IGN);
  monitor::monitor_server server(r.server);
  const auto started = server.start();
  const std::string where = url_host(r.server.bind) + ":" + std::to_string(r.server.port);
  if (const auto* why = std::get_if<std::string>(&started)) {
    return complain(status_cannot_serve, "serve: cannot listen on " + where + ": " + *why);
  }
  const std::string url =
      "http://" + url_host(r.server.bind) + ":" + std::to_string(std::get<int>(started)) + "/";
  if (r.server.bind != "127.0.0.1" && r.server.bind != "localhost" && r.server.bind != "::1") {
    std::fprintf(stderr,
                 "dalvo-synth: serve: warning: listening on %s: the monitor is reachable from the "
                 "network, and anyone who reaches it can change its settings\n",
                 r.server.bind.c_str());
  }
  std::printf("dalvo-synth: serving the monitor at %s\n", url.c_str());
  std::fflush(stdout);
  if (r.open) open_in_browser(url);
  int signal_number = 0;
  sigwait(&stops, &signal_number);
  server.stop();
  return 0;
}

}  // namespace

int run_serve_command(int argc, char** argv) {
  auto parsed = parse_serve_command(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  try {
    return serve(std::get<serve_request>(parsed));
  } catch (const noise_error& e) {
    return cli::report_usage_error("dalvo-synth", "dalvo-synth serve", e.what());
  }
}

}  // namespace dalvo::synth
