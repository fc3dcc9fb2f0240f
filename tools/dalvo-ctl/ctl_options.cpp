// ctl_options: dalvo-ctl's command line on CLI11.
//
// Every option is one row of a table, handled the moment CLI11 meets it, so
// that the first bad value is the one reported and --help or --version ends
// the parse where it stands. What no option takes (the command, stray
// words, unknown options) is judged afterwards in command-line order; the
// messages are getopt's, one line each. The help text is written here.
#include "ctl_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "cli/parse_stops.h"
#include "common/version.h"
#include "ctl_failure.h"
#include "signal_files.h"

namespace dalvo {
namespace {

enum class scope { global, settings, generate };

struct option_def {
  std::string_view long_name;
  char short_name;
  bool takes_value;
  scope where;
};

constexpr option_def option_table[] = {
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

std::optional<double> finite_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The shortest text that reads back as the same double: "0.1", "200".
std::string number_text(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// An output path given more than once (as -o or --plot): two writers of one
// file would leave only one of them, silently.
std::optional<std::string> named_twice(const ctl_options& options) {
  std::vector<std::string> all = options.outputs;
  all.insert(all.end(), options.plots.begin(), options.plots.end());
  std::sort(all.begin(), all.end());
  const auto twice = std::adjacent_find(all.begin(), all.end());
  if (twice == all.end()) return std::nullopt;
  return *twice;
}

using cli::help_asked;
using cli::rejected_value;
using cli::version_asked;

// The option as a message names it: a long one without its value, a short
// one as its two characters.
std::string option_shown(const std::string& word) {
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  return word.substr(0, 2);
}

// A usage error in getopt's words where CLI11's differ; otherwise CLI11's
// message, on one line.
std::string usage_message(const CLI::ParseError& e) {
  std::string text = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    if (text.find("flag override") != std::string::npos)
      return "option '--" + text.substr(0, text.find(' ')) + "' takes no value";
    if (const auto colon = text.find(':'); colon != std::string::npos)
      return "option '" + text.substr(0, colon) + "' needs a value";
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

constexpr setting_def setting_table[setting_count] = {
    {"hr", "bpm", &synthesis_settings::hr, hrmean_range, "BPM", "mean heart rate"},
    {"lf", "Hz", &synthesis_settings::lf, flo_range, "HZ", "centre of the low-frequency band"},
    {"hf", "Hz", &synthesis_settings::hf, fhi_range, "HZ", "centre of the high-frequency band"},
    {"ratio", "", &synthesis_settings::ratio, lfhfratio_range, "R", "LF/HF power ratio"},
};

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
  std::vector<const option_def*> seen;

  std::optional<usage_error> take_value(const option_def& o, const std::string& value) {
    const std::string name = "--" + std::string(o.long_name);
    if (o.long_name == "in")
      options.in_path = value;
    else if (o.long_name == "out")
      options.out_path = value;
    else if (o.long_name == "output")
      options.outputs.push_back(value);
    else if (o.long_name == "plot")
      options.plots.push_back(value);
    else {
      const std::optional<double> number = finite_number(value);
      if (!number) return usage_error{"invalid number for " + name + ": '" + value + "'"};
      if (o.long_name == "timeout") {
        if (*number <= 0.0 || *number > 86400.0)
          return usage_error{"--timeout must be above 0 and at most 86400 seconds"};
        options.timeout_s = *number;
        return std::nullopt;
      }
      const auto defs = setting_defs();
      const auto def = std::find_if(defs.begin(), defs.end(),
                                    [&](const setting_def& d) { return d.name == o.long_name; });
      if (!def->range.contains(*number))
        return usage_error{name + " " + value + " is out of range: the service accepts " +
                           number_text(def->range.lo) + " to " + number_text(def->range.hi) +
                           (def->unit.empty() ? "" : " " + std::string(def->unit))};
      if (!options.settings) options.settings = start_up_rates;
      (*options.settings).*(def->value) = *number;
      options.given[static_cast<std::size_t>(def - defs.begin())] = true;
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
    for (const option_def* o : seen) {
      if (!allowed_for(o->where, *command))
        return usage_error{"option '--" + std::string(o->long_name) +
                           "' does not apply to this command"};
    }
    if (*command == ctl_command::set && !options.settings)
      return usage_error{"set needs at least one of --hr, --lf, --hf, --ratio"};
    for (const std::string& path : options.outputs) {
      if (path != standard_output_name && !signal_format_for(path))
        return usage_error{"cannot tell the format of '" + path +
                           "' (use .csv, .edf, .f32 or .hea, or - for CSV on standard output)"};
    }
    for (const std::string& path : options.plots) {
      if (path == standard_output_name || !plot_format_for(path))
        return usage_error{"cannot tell the format of '" + path + "' (use .png, .svg or .pdf)"};
    }
    if (const std::optional<std::string> twice = named_twice(options))
      return usage_error{"'" + *twice + "' is named twice as an output"};
    return std::nullopt;
  }
};

}  // namespace

std::span<const setting_def, setting_count> setting_defs() { return setting_table; }

std::string describe_sent_settings(const synthesis_settings& settings,
                                   const given_settings& given) {
  std::string text;
  for (std::size_t i = 0; i < setting_count; ++i) {
    const setting_def& def = setting_table[i];
    if (!text.empty()) text += ", ";
    text += std::string(def.name) + " " + number_text(settings.*(def.value));
    if (!given[i]) text += " (start-up value)";
  }
  return text;
}

bool ctl_options::csv_to_standard_output() const {
  if (outputs.empty() && plots.empty()) return true;
  return std::find(outputs.begin(), outputs.end(), standard_output_name) != outputs.end();
}

parse_result parse_ctl_options(std::span<const std::string> args) {
  parser p;
  CLI::App app("dalvo-ctl");
  app.set_help_flag();
  app.allow_extras();  // the command and its arguments, and what no option takes
  for (const option_def& row : option_table) {
    const std::string names = (row.short_name != 0 ? std::string("-") + row.short_name + "," : "") +
                              "--" + std::string(row.long_name);
    if (row.long_name == "help") {
      app.add_flag_callback(names, [] { throw help_asked(); })
          ->trigger_on_parse()
          ->disable_flag_override();
    } else if (row.long_name == "version") {
      app.add_flag_callback(names, [] { throw version_asked(); })
          ->trigger_on_parse()
          ->disable_flag_override();
    } else {
      app.add_option_function<std::string>(names,
                                           [&p, &row](const std::string& value) {
                                             p.seen.push_back(&row);
                                             if (auto error = p.take_value(row, value))
                                               throw rejected_value(error->line);
                                           })
          ->trigger_on_parse();
    }
  }
  try {
    // CLI11 takes the arguments last first.
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const help_asked&) {
    return show_help{};
  } catch (const version_asked&) {
    return show_version{};
  } catch (const CLI::ParseError& e) {
    return usage_error{usage_message(e)};
  }
  // What no option took, in command-line order: the command, then anything
  // that does not belong.
  bool options_ended = false;
  for (const std::string& word : app.remaining()) {
    if (!options_ended && word == "--") {
      options_ended = true;
    } else if (!options_ended && word.size() > 1 && word[0] == '-') {
      return usage_error{"unrecognized option '" + option_shown(word) + "'"};
    } else if (auto error = p.take_positional(word)) {
      return *error;
    }
  }
  if (auto error = p.check_whole_line()) return *error;
  return p.options;
}

namespace {

// One help line per setting, from the table: its range and start-up value.
std::string settings_help() {
  const synthesis_settings start_up = start_up_rates;
  std::string text;
  for (const setting_def& def : setting_table) {
    std::string line = "      --" + std::string(def.name) + " " + std::string(def.value_name);
    line.resize(23, ' ');
    text += line + std::string(def.help) + ", " + number_text(def.range.lo) + ".." +
            number_text(def.range.hi) + " (default " + number_text(start_up.*(def.value)) + ")\n";
  }
  return text;
}

}  // namespace

std::string ctl_help_text() {
  return R"(Usage: dalvo-ctl [--in PATH] [--out PATH] [--timeout SEC] COMMAND [OPTION]...
Control a running dalvo service over its two FIFOs.

Commands:
  version              print the version the service reports (this release: )" +
         std::string(version_text) + R"()
  set [SETTINGS]       send synthesis settings; prints "accepted" or "rejected"
                       and names on standard error the four settings sent
  generate [SETTINGS] [-o FILE]... [--plot FILE]...
                       (set the settings when given,) request a signal and
                       write its 722 samples; with no -o and no --plot as
                       CSV on standard output
  abort                abort a signal that waits to be sent
  listen               print every frame the service sends, one line each,
                       until interrupted; other dalvo-ctl runs on the same
                       FIFOs wait until it ends

Settings (any one given sends all four; the others go out at their start-up
values, whatever an earlier set sent: "set --hr 72" then "set --ratio 0.4"
leaves the heart rate at 60 again):
)" + settings_help() +
         R"(  A value outside its range is refused before anything is sent (status 2).

Output of generate, by extension:
  -o, --output FILE    .csv (time_s,ecg_mv), .edf (EDF+), .f32 (raw little-endian
                       floats), .hea (a WFDB record: FILE and its .dat), or -
                       for CSV on standard output; may be given more than once
      --plot FILE      ECG paper at 25 mm/s and 10 mm/mV: .png, .svg or .pdf;
                       may be given more than once
  With any -o or --plot, standard output stays empty unless -o - is given.
  Files appear whole or not at all (written under a temporary name, renamed).
  A summary (the settings sent, files written, heart rate measured from the R
  peaks) goes to standard error.

Global options:
      --in PATH        the service's input FIFO, which dalvo-ctl writes
                       (default /tmp/dalvo.in)
      --out PATH       the service's output FIFO, which dalvo-ctl reads
                       (default /tmp/dalvo.out)
      --timeout SEC    longest wait for any one answer, and for another
                       dalvo-ctl's dialogue on the same FIFOs to end (default 10)
  -h, --help           show this help and exit
  -V, --version        show dalvo-ctl's version and exit

Exit status:
  0  success
  1  the service rejected the settings (it answered MSG_ERROR)
  2  bad command line, a setting out of range included
  3  a FIFO is missing or not a FIFO, or no service reads the input FIFO
  4  the service did not answer in time, or another dalvo-ctl kept the
     FIFOs for longer than the time-out
  5  protocol error: unexpected frame, bad checksum, short frame or stream
  6  an output file, or standard output, could not be written
)";
}

}  // namespace dalvo
