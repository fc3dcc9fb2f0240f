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
#include <cmath>
#include <string_view>

#include "cli/command_line.h"
#include "common/version.h"
#include "ctl_failure.h"
#include "signal_files.h"

namespace dalvo {
namespace {

// Turns the argument words into a filled `ctl_options`, a request for help or version, or one
// error line. The work has two stages: while CLI11 reads the line, each option value goes through
// `take_value`, and afterwards the words left over go through `take_positional`, with
// `check_whole_line` judging what depends on the complete line. Both stages share one `parser`.
// Since leftovers wait for the first stage to succeed, a bad option value is reported ahead of a
// stray word that stands before it. Setting ranges and help lines come from the shared settings
// table.
enum class scope { global, settings, generate };

struct option_def {
  std::string_view long_name;
  // 0 when the option has only its long form.
  char short_name;
  bool takes_value;
  scope where;
};

// `take_value` tells rows apart by name, and a name it has no branch for is read as a number and
// looked up in `sent_table`. A new setting therefore needs a row there too, and any other new
// option its own branch.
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
// Names are compared exactly, case included, with no abbreviations.
constexpr command_name command_table[] = {
    {"version", ctl_command::version},   {"set", ctl_command::set},
    {"generate", ctl_command::generate}, {"abort", ctl_command::abort},
    {"listen", ctl_command::listen},
};

// An output path given more than once (as -o or --plot): two writers of one
// file would leave only one of them, silently.
std::optional<std::string> named_twice(const ctl_options& options) {
  // Sorted as a copy, so the caller's lists keep their command-line order. With a.csv, b.edf,
  // a.csv the sorted list has the two a.csv side by side, which is what `adjacent_find` looks for.
  // "-" given twice counts as well.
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

// The position of a row is also its index in `given_settings`, so the order here has to stay in
// step with the order on the wire. Each name must exist in the settings table, because `row_of`
// dereferences what it finds.
constexpr sent_setting sent_table[setting_count] = {
    {"hr", "bpm", &synthesis_settings::hr},
    {"lf", "Hz", &synthesis_settings::lf},
    {"hf", "Hz", &synthesis_settings::hf},
    {"ratio", "", &synthesis_settings::ratio},
};

// The row of the settings table behind a sent setting.
const setting_def& row_of(const sent_setting& s) { return *find_setting(s.name); }

// Says whether an option of this scope may stand with the command: `--hr` goes with `set` and
// `generate`, `--plot` with `generate` alone.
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
  // Kept apart from `options.command`, which starts as `version` and so could not show that no
  // command was given.
  std::optional<ctl_command> command;
  // Options met so far, in order. They can precede the command, so their scope can be judged only
  // once the whole line is read. The pointers lead into the constant table and stay valid.
  std::vector<const option_def*> seen;

  // Stores one value, or returns the error and leaves `options` unchanged. A repeated path,
  // time-out or setting replaces the earlier one, while `--output` and `--plot` collect theirs.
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
      // The options that take text are dealt with above; the rest are numbers.
      const std::optional<double> number = parse_real(value);
      if (!number) return usage_error{"invalid number for " + name + ": '" + value + "'"};
      if (o.long_name == "timeout") {
        if (*number <= 0.0 || *number > 86400.0)
          return usage_error{"--timeout must be above 0 and at most 86400 seconds"};
        options.timeout_s = *number;
        return std::nullopt;
      }
      // Only the four settings remain at this point, so the search finds its row.
      const auto def = std::find_if(std::begin(sent_table), std::end(sent_table),
                                    [&](const sent_setting& d) { return d.name == o.long_name; });
      const setting_def& row = row_of(*def);
      // Both bounds are allowed. The test is the negation of "inside the range", so a NaN, which
      // fails every comparison, is refused too.
      if (!(*number >= row.lo && *number <= row.hi))
        return usage_error{name + " " + value + " is out of range: the service accepts " +
                           shortest_number_text(row.lo) + " to " + shortest_number_text(row.hi) +
                           (def->unit.empty() ? "" : " " + std::string(def->unit))};
      // The first setting given fills all four with start-up values, and each one then overwrites
      // its own field. After `--hr 72 --ratio 0.4`, lf and hf still hold their start-up values.
      if (!options.settings) options.settings = start_up_rates;
      (*options.settings).*(def->value) = *number;
      // The distance from the start of the table is the index: ratio is the fourth row, so it
      // marks `given[3]`.
      options.given[static_cast<std::size_t>(def - std::begin(sent_table))] = true;
    }
    return std::nullopt;
  }

  // The first word must name a command and a second is refused whatever it says: `set 72` ends
  // with "unexpected argument '72'".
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

  // Runs last, and in a fixed order: the command must be known before scopes can be judged, and
  // the scope test leaves the output and plot lists empty for anything but `generate`.
  std::optional<usage_error> check_whole_line() {
    if (!command) return usage_error{"no command given"};
    options.command = *command;
    for (const option_def* o : seen) {
      if (!allowed_for(o->where, *command))
        return usage_error{"option '--" + std::string(o->long_name) +
                           "' does not apply to this command"};
    }
    // `settings` is filled only by a setting option, so empty means none was given.
    if (*command == ctl_command::set && !options.settings)
      return usage_error{"set needs at least one of --hr, --lf, --hf, --ratio"};
    for (const std::string& path : options.outputs) {
      if (path != standard_output_name && !record_format_for(path))
        return usage_error{"cannot tell the format of '" + path +
                           "' (use .csv, .edf, .f32 or .hea, or - for CSV on standard output)"};
    }
    for (const std::string& path : options.plots) {
      // "-" is refused for a plot, though `--output` takes it. Passing this test is what lets
      // `write_outputs` dereference the plot format.
      if (path == standard_output_name || !plot_format_for(path))
        return usage_error{"cannot tell the format of '" + path + "' (use .png, .svg or .pdf)"};
    }
    if (const std::optional<std::string> twice = named_twice(options))
      return usage_error{"'" + *twice + "' is named twice as an output"};
    return std::nullopt;
  }
};

}  // namespace

std::span<const sent_setting, setting_count> sent_settings() { return sent_table; }

std::string describe_sent_settings(const synthesis_settings& settings,
                                   const given_settings& given) {
  std::string text;
  for (std::size_t i = 0; i < setting_count; ++i) {
    const sent_setting& def = sent_table[i];
    if (!text.empty()) text += ", ";
    text += std::string(def.name) + " " + shortest_number_text(settings.*(def.value));
    if (!given[i]) text += " (start-up value)";
  }
  return text;
}

// `--plot a.png` alone gives false; adding `-o -` makes it true.
bool ctl_options::csv_to_standard_output() const {
  if (outputs.empty() && plots.empty()) return true;
  return std::find(outputs.begin(), outputs.end(), standard_output_name) != outputs.end();
}

parse_result parse_ctl_options(std::span<const std::string> args) {
  parser p;
  CLI::App app("dalvo-ctl");
  for (const option_def& row : option_table) {
    // Builds the name list CLI11 expects: "-o,--output" for a row with a short form, "--in" for
    // one without.
    const std::string names = (row.short_name != 0 ? std::string("-") + row.short_name + "," : "") +
                              "--" + std::string(row.long_name);
    // Help and version end the parse and are never entered in `seen`, so no command can make them
    // out of place.
    if (row.long_name == "help") {
      cli::add_help_flag(app);
    } else if (row.long_name == "version") {
      cli::add_version_flag(app);
    } else {
      // Both captures are references: `p` is declared before `app` and outlives the parse, and
      // `row` refers to the constant table, not to a copy that ends with the loop pass.
      cli::add_value_option(app, names, "", [&p, &row](const std::string& value) {
        p.seen.push_back(&row);
        std::optional<std::string> why;
        if (auto error = p.take_value(row, value)) why = error->line;
        return why;
      });
    }
  }
  const cli::parse_outcome outcome = cli::parse_arguments(app, args);
  if (std::holds_alternative<cli::help_wanted>(outcome)) return show_help{};
  if (std::holds_alternative<cli::version_wanted>(outcome)) return show_version{};
  // The shared layer has its own `usage_error` type, so the line is moved over into the one
  // declared for this tool.
  if (const auto* error = std::get_if<cli::usage_error>(&outcome)) return usage_error{error->line};
  // What no option took, in command-line order: the command, then anything
  // that does not belong.
  bool options_ended = false;
  for (const std::string& word : std::get<std::vector<std::string>>(outcome)) {
    // Only the first "--" is dropped. Later words, a second "--" included, are taken as positional
    // even when they begin with a dash.
    if (!options_ended && word == "--") {
      options_ended = true;
    } else if (!options_ended && word.size() > 1 && word[0] == '-') {
      // A lone "-" is too short to get here and is judged as a positional word. For "--x=1" the
      // message names only "--x".
      return usage_error{"unrecognized option '" + cli::option_shown(word) + "'"};
    } else if (auto error = p.take_positional(word)) {
      return *error;
    }
  }
  if (auto error = p.check_whole_line()) return *error;
  return p.options;
}

namespace {

// One help entry per setting, from the table, as dalvo-synth gives it: its
// range and start-up value.
std::string settings_help() {
  // A default-constructed `synth_settings` supplies the start-up values shown in the help.
  const synth_settings start_up;
  std::string text;
  for (const sent_setting& def : sent_table) text += cli::setting_help(row_of(def), start_up);
  return text;
}

}  // namespace

// Only the release version and the setting entries are filled in. The default paths, the time-out
// and the exit statuses are written out by hand, so a change to `ctl_options` or `exit_status` has
// to be repeated in this text.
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
                       until interrupted (status 0); other dalvo-ctl runs
                       on the same FIFOs wait until it ends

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
