// dalvo-synth's options on CLI11, one option per row of the settings table.
//
// Options are handled in command-line order as CLI11 meets them, so the
// first bad one is the one reported, and --help or --version ends the
// parse where it stands, as with getopt. The help text is written here, in
// the GNU layout, from the same table.
#include "synth_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>

#include "cli/parse_stops.h"
#include "records/writers.h"

namespace dalvo::synth {
namespace {

using cli::help_asked;
using cli::rejected_value;
using cli::version_asked;

std::optional<std::string> take_format(run_request& request, const std::string& value) {
  if (value == "csv") {
    request.format = output_format::csv;
  } else if (value == "f32hex") {
    request.format = output_format::f32hex;
  } else if (value == "f64hex") {
    request.format = output_format::f64hex;
  } else {
    return "invalid --format '" + value + "' (csv, f32hex or f64hex)";
  }
  return std::nullopt;
}

std::optional<std::string> take_count(run_request& request, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  const long long n = value.empty() ? 0 : std::strtoll(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno == ERANGE) {
    return "--count needs a whole number, not '" + value + "'";
  }
  if (n < 1 || n > (1LL << 40)) return "--count must be between 1 and 1099511627776";
  request.count = static_cast<std::uint64_t>(n);
  return std::nullopt;
}

std::optional<std::string> take_path(std::string& into, const char* option,
                                     const std::string& value) {
  if (value.empty()) return std::string(option) + " needs a file name";
  into = value;
  return std::nullopt;
}

// An option with one value, handled the moment CLI11 reads it.
template <class Take>
void add_value_option(CLI::App& app, const std::string& names, std::string_view value_name,
                      Take take) {
  app.add_option_function<std::string>(names,
                                       [take](const std::string& value) {
                                         if (auto why = take(value)) throw rejected_value(*why);
                                       })
      ->type_name(std::string(value_name))
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

template <class Error>
void add_flag_that_ends_the_parse(CLI::App& app, const std::string& names) {
  app.add_flag_callback(names, [] { throw Error(); })->trigger_on_parse()->disable_flag_override();
}

// A usage error in getopt's words where CLI11's are awkward; otherwise
// CLI11's message, on one line.
std::string usage_message(const CLI::ParseError& e) {
  std::string text = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    if (text.find("flag override") != std::string::npos) {
      return "option '--" + text.substr(0, text.find(' ')) + "' doesn't allow a value";
    }
    if (const auto colon = text.find(':'); colon != std::string::npos) {
      return "option '" + text.substr(0, colon) + "' needs a value";
    }
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The first word CLI11 left over, which no option took.
std::string leftover_message(const std::string& word) {
  if (word.size() > 1 && word[0] == '-') return "unrecognized option '" + word + "'";
  return "unexpected argument '" + word + "'";
}

// The format an -o name asks for by its extension must not be contradicted.
std::optional<std::string> check_outputs(const run_request& request) {
  const std::string& path = request.output_path;
  if (path.empty() || path == "-" || !request.format) return std::nullopt;
  const auto by_name = record_format_for(path);
  if (!by_name || (*by_name == record_format::csv && *request.format == output_format::csv)) {
    return std::nullopt;
  }
  return "--format does not apply to '" + path + "': its extension names the format";
}

// A setting's name as an option: "series_beats" is --series-beats.
std::string option_name(std::string_view setting) {
  std::string name(setting);
  std::replace(name.begin(), name.end(), '_', '-');
  return "--" + name;
}

}  // namespace

parsed_command parse_command_line(int argc, char** argv) {
  run_request request;
  CLI::App app("dalvo-synth");
  app.set_help_flag();
  app.allow_extras();
  for (const setting_def& row : setting_table()) {
    const std::string name(row.name);
    add_value_option(app, option_name(name), row.value_name,
                     [&request, name](const std::string& value) {
                       return set_setting(request.settings, name, value);
                     });
  }
  add_value_option(app, "--count", "K",
                   [&request](const std::string& v) { return take_count(request, v); });
  add_value_option(app, "--format", "FMT",
                   [&request](const std::string& v) { return take_format(request, v); });
  add_value_option(app, "-o,--output", "FILE", [&request](const std::string& v) {
    return take_path(request.output_path, "--output", v);
  });
  add_value_option(app, "--annotations", "FILE", [&request](const std::string& v) {
    return take_path(request.annotations_path, "--annotations", v);
  });
  add_value_option(app, "--rr", "FILE", [&request](const std::string& v) {
    return take_path(request.rr_path, "--rr", v);
  });
  add_value_option(app, "--components", "FILE", [&request](const std::string& v) {
    return take_path(request.components_path, "--components", v);
  });
  add_value_option(app, "--plot", "FILE",
                   [&request](const std::string& v) { return take_plot_path(request.plot, v); });
  add_value_option(app, "--plot-from", "S",
                   [&request](const std::string& v) { return take_plot_from(request.plot, v); });
  add_value_option(app, "--plot-seconds", "L",
                   [&request](const std::string& v) { return take_plot_seconds(request.plot, v); });
  add_flag_that_ends_the_parse<help_asked>(app, "-h,--help");
  add_flag_that_ends_the_parse<version_asked>(app, "-V,--version");
  try {
    app.parse(argc, argv);
  } catch (const help_asked&) {
    return show_help{};
  } catch (const version_asked&) {
    return show_version{};
  } catch (const CLI::ParseError& e) {
    return usage_error{usage_message(e)};
  }
  if (const auto leftover = app.remaining(); !leftover.empty()) {
    return usage_error{leftover_message(leftover.front())};
  }
  if (auto why = check_settings(request.settings)) return usage_error{*why};
  if (auto why = check_outputs(request)) return usage_error{*why};
  return request;
}

namespace {

// Words of `text` after `left` (padded to the help column), wrapped to 79
// columns with the continuation lines indented to the same column.
std::string help_entry(std::string left, const std::string& text) {
  constexpr std::size_t column = 23, width = 79;
  if (left.size() + 1 > column) {
    left += "\n";
    left += std::string(column, ' ');
  } else {
    left.resize(column, ' ');
  }
  std::string out = left;
  std::size_t line_length = column;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    if (!first && line_length + 1 + word.size() > width) {
      out += "\n" + std::string(column, ' ');
      line_length = column;
    } else if (!first) {
      out += ' ';
      ++line_length;
    }
    out += word;
    line_length += word.size();
    first = false;
    pos = end + 1;
  }
  return out + "\n";
}

std::string setting_help(const setting_def& row, const synth_settings& defaults) {
  std::string text(row.help);
  text += ", ";
  text += row.range_help.empty()
              ? shortest_number_text(row.lo) + " to " + shortest_number_text(row.hi)
              : std::string(row.range_help);
  if (row.kind == setting_kind::text) {
    text += " (off)";
  } else if (row.is_set == nullptr || row.is_set(defaults)) {
    text += " (" + shortest_number_text(row.load(defaults)) + ")";
  }
  return help_entry("      " + option_name(row.name) + " " + std::string(row.value_name), text);
}

}  // namespace

std::string usage_text() {
  std::string text =
      "Usage: dalvo-synth [OPTION]...\n"
      "Synthesise one artificial ECG and write it with its ground truth.\n";
  std::string_view group;
  const synth_settings defaults;
  for (const setting_def& row : setting_table()) {
    if (row.group != group) {
      group = row.group;
      text += "\n" + std::string(group) + ":\n";
    }
    text += setting_help(row, defaults);
  }
  text += R"(
Output:
  -o, --output FILE    write to FILE instead of standard output, in the format
                       its extension names: .csv (time_s,ecg_mv), .f32 (raw
                       little-endian floats), .edf (EDF+ with an annotation
                       per R peak), .hea (a WFDB record: FILE.hea, .dat, .atr
                       and .pqrst); any other name takes --format
      --format FMT     for standard output and other names: csv, or f32hex
                       or f64hex, one sample a line as the hex digits of its
                       little-endian float or double (csv)
      --annotations FILE  the fiducials as CSV: sample,time_s,wave,beat
      --rr FILE        the model's RR interval at each R peak as CSV:
                       beat,r_sample,r_time_s,rr_s
      --components FILE  the clean record and each noise component in use
                       as CSV: time_s,clean, then wander, mains, emg, motion,
                       uniform; their sum is the output (within 1e-9 mV)
      --plot FILE      a strip on ECG paper (25 mm/s, 10 mm/mV) with the
                       beat labels: .png, .svg or .pdf
      --plot-from S    where the strip starts, seconds into the record (0)
      --plot-seconds L how long the strip is, seconds (10)
      --count K        write only the first K samples (all)
  -h, --help           show this help and exit
  -V, --version        show the version and exit

A record of --beats or --duration is the start, bit for bit, of the whole run
with the same options and --series-beats raised to the first of its value,
twice it, four times it, ... whose run is long enough. The whole run's RR
series spans at least --series-beats beats, rounded up to a power of two of
samples, so its length changes with --hr and --rate: --duration asks for a
length that any rate keeps. Every file appears whole or not at all.

Equal options give a bit-identical signal. Exit status: 0 on success,
1 if an output cannot be written, 2 for a usage error.
)";
  return text;
}

}  // namespace dalvo::synth
