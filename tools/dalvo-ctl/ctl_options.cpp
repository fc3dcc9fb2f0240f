// ctl_options: GNU-style parsing of dalvo-ctl's command line.
#include "ctl_options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "common/version.h"
#include "ctl_failure.h"
#include "signal_files.h"

namespace dalvo {
namespace {

enum class scope { global, settings, generate };

struct option_spec {
  std::string_view long_name;
  char short_name;
  bool takes_value;
  scope where;
};

constexpr option_spec option_table[] = {
    {"in", 0, true, scope::global},         {"out", 0, true, scope::global},
    {"timeout", 0, true, scope::global},    {"help", 'h', false, scope::global},
    {"version", 'V', false, scope::global}, {"hr", 0, true, scope::settings},
    {"lf", 0, true, scope::settings},       {"hf", 0, true, scope::settings},
    {"ratio", 0, true, scope::settings},    {"output", 'o', true, scope::generate},
    {"plot", 0, true, scope::generate},
};

struct command_name {
  std::string_view name;
  ctl_command command;
};
constexpr command_name command_table[] = {
    {"version", ctl_command::version},   {"set", ctl_command::set},
    {"generate", ctl_command::generate}, {"abort", ctl_command::abort},
    {"listen", ctl_command::listen},
};

const option_spec* find_long(std::string_view name) {
  for (const option_spec& o : option_table)
    if (o.long_name == name) return &o;
  return nullptr;
}
const option_spec* find_short(char name) {
  for (const option_spec& o : option_table)
    if (o.short_name != 0 && o.short_name == name) return &o;
  return nullptr;
}

std::optional<double> finite_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool allowed_for(scope where, ctl_command command) {
  switch (where) {
    case scope::global:
      return true;
    case scope::settings:
      return command == ctl_command::set || command == ctl_command::generate;
    case scope::generate:
      return command == ctl_command::generate;
  }
  return false;
}

// The state of one parse: what has been seen so far.
struct parser {
  ctl_options options;
  std::optional<ctl_command> command;
  std::vector<const option_spec*> seen;

  std::optional<usage_error> take_value(const option_spec& o, const std::string& value) {
    const std::string name = "--" + std::string(o.long_name);
    if (o.long_name == "in")
      options.in_path = value;
    else if (o.long_name == "out")
      options.out_path = value;
    else if (o.long_name == "output")
      options.outputs.push_back(value);
    else if (o.long_name == "plot")
      options.plot = value;
    else {
      const std::optional<double> number = finite_number(value);
      if (!number) return usage_error{"invalid number for " + name + ": '" + value + "'"};
      if (o.long_name == "timeout") {
        if (*number <= 0.0 || *number > 86400.0)
          return usage_error{"--timeout must be above 0 and at most 86400 seconds"};
        options.timeout_s = *number;
        return std::nullopt;
      }
      if (!options.settings) options.settings = synthesis_settings{};
      if (o.long_name == "hr")
        options.settings->hr = *number;
      else if (o.long_name == "lf")
        options.settings->lf = *number;
      else if (o.long_name == "hf")
        options.settings->hf = *number;
      else
        options.settings->ratio = *number;
    }
    return std::nullopt;
  }

  std::optional<usage_error> take_positional(const std::string& arg) {
    if (command) return usage_error{"unexpected argument '" + arg + "'"};
    for (const command_name& c : command_table) {
      if (c.name == arg) {
        command = c.command;
        return std::nullopt;
      }
    }
    return usage_error{"unknown command '" + arg + "'"};
  }

  std::optional<usage_error> check_whole_line() {
    if (!command) return usage_error{"no command given"};
    options.command = *command;
    for (const option_spec* o : seen) {
      if (!allowed_for(o->where, *command))
        return usage_error{"option '--" + std::string(o->long_name) +
                           "' does not apply to this command"};
    }
    if (*command == ctl_command::set && !options.settings)
      return usage_error{"set needs at least one of --hr, --lf, --hf, --ratio"};
    for (const std::string& path : options.outputs) {
      if (!signal_format_for(path))
        return usage_error{"cannot tell the format of '" + path + "' (use .csv, .edf, .f32 or .hea)"};
    }
    if (options.plot && !plot_format_for(*options.plot))
      return usage_error{"cannot tell the format of '" + *options.plot +
                         "' (use .png, .svg or .pdf)"};
    return std::nullopt;
  }
};

}  // namespace

parse_result parse_ctl_options(std::span<const std::string> args) {
  parser p;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const option_spec* spec = nullptr;
    std::optional<std::string> inline_value;
    std::string shown = arg;
    if (options_ended || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      if (auto error = p.take_positional(arg)) return *error;
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::string body = arg.substr(2);
      const auto eq = body.find('=');
      const std::string name = body.substr(0, eq);
      shown = "--" + name;
      spec = find_long(name);
      if (eq != std::string::npos) inline_value = body.substr(eq + 1);
    } else {
      shown = arg.substr(0, 2);
      spec = find_short(arg[1]);
      if (arg.size() > 2) inline_value = arg.substr(2);
    }
    if (!spec) return usage_error{"unrecognized option '" + shown + "'"};
    if (!spec->takes_value) {
      if (inline_value) return usage_error{"option '" + shown + "' takes no value"};
      if (spec->long_name == "help") return show_help{};
      return show_version{};  // the only other option without a value
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) return usage_error{"option '" + shown + "' needs a value"};
      inline_value = args[++i];
    }
    p.seen.push_back(spec);
    if (auto error = p.take_value(*spec, *inline_value)) return *error;
  }
  if (auto error = p.check_whole_line()) return *error;
  return p.options;
}

std::string ctl_help_text() {
  return R"(Usage: dalvo-ctl [--in PATH] [--out PATH] [--timeout SEC] COMMAND [OPTION]...
Control a running dalvo service over its two FIFOs.

Commands:
  version              print the version the service reports (this release: )" +
         std::string(version_text) + R"()
  set [SETTINGS]       send synthesis settings; prints "accepted" or "rejected"
  generate [SETTINGS] [-o FILE]... [--plot FILE]
                       (set the settings when given,) request a signal and
                       write its 722 samples; without -o as CSV on stdout
  abort                abort a signal that waits to be sent
  listen               print every frame the service sends, one line each,
                       until interrupted

Settings (any one given sends all four; the others take the start-up values):
      --hr BPM         mean heart rate, 10..200 (default 60)
      --lf HZ          centre of the low-frequency band, 0.1..0.5 (default 0.1)
      --hf HZ          centre of the high-frequency band, 0.25..1 (default 0.25)
      --ratio R        LF/HF power ratio, 0..1 (default 0.5)
  The service checks the ranges; it rejects values outside them.

Output of generate, by extension:
  -o, --output FILE    .csv (time_s,ecg_mv), .edf (EDF+), .f32 (raw little-endian
                       floats); may be given more than once
      --plot FILE      ECG paper at 25 mm/s and 10 mm/mV: .png, .svg or .pdf
  Files appear whole or not at all (written under a temporary name, renamed).
  A summary (files written, heart rate measured from the R peaks) goes to
  standard error.

Global options:
      --in PATH        the service's input FIFO, which dalvo-ctl writes
                       (default /tmp/dalvo.in)
      --out PATH       the service's output FIFO, which dalvo-ctl reads
                       (default /tmp/dalvo.out)
      --timeout SEC    longest wait for any one answer (default 10)
  -h, --help           show this help and exit
  -V, --version        show dalvo-ctl's version and exit

Exit status:
  0  success
  1  the service rejected the settings (it answered MSG_ERROR)
  2  bad command line
  3  a FIFO is missing or not a FIFO, or no service reads the input FIFO
  4  the service did not answer in time
  5  protocol error: unexpected frame, bad checksum, short frame or stream
  6  an output file could not be written
)";
}

}  // namespace dalvo
