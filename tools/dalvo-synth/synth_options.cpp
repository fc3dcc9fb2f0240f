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

namespace dalvo::synth {
namespace {

// Raised from an option's callback to end the parse with a usage error
// whose text is ours, not CLI11's.
struct rejected_value : CLI::ParseError {
  explicit rejected_value(const std::string& why)
      : CLI::ParseError("rejected_value", why, CLI::ExitCodes::ValidationError) {}
};
struct help_asked : CLI::ParseError {
  help_asked() : CLI::ParseError("help_asked", "", CLI::ExitCodes::Success) {}
};
struct version_asked : CLI::ParseError {
  version_asked() : CLI::ParseError("version_asked", "", CLI::ExitCodes::Success) {}
};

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

std::optional<std::string> take_output(run_request& request, const std::string& value) {
  if (value.empty()) return "--output needs a file name";
  request.output_path = value;
  return std::nullopt;
}

// An option with one value, handled the moment CLI11 reads it.
template <class Take>
void add_value_option(CLI::App& app, const std::string& names, std::string_view value_name,
                      Take take) {
  app.add_option_function<std::string>(
         names,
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

}  // namespace

parsed_command parse_command_line(int argc, char** argv) {
  run_request request;
  CLI::App app("dalvo-synth");
  app.set_help_flag();
  app.allow_extras();
  for (const setting_def& row : setting_table()) {
    const std::string name(row.name);
    add_value_option(app, "--" + name, row.value_name, [&request, name](const std::string& value) {
      return set_setting(request.settings, name, value);
    });
  }
  add_value_option(app, "--count", "K",
                   [&request](const std::string& v) { return take_count(request, v); });
  add_value_option(app, "--format", "FMT",
                   [&request](const std::string& v) { return take_format(request, v); });
  add_value_option(app, "-o,--output", "FILE",
                   [&request](const std::string& v) { return take_output(request, v); });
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
  return request;
}

std::string usage_text() {
  std::string text =
      "Usage: dalvo-synth [OPTION]...\n"
      "Synthesise one artificial ECG and write all its samples.\n";
  std::string_view group;
  const synth_settings defaults;
  for (const setting_def& row : setting_table()) {
    if (row.group != group) {
      group = row.group;
      text += "\n" + std::string(group) + ":\n";
    }
    std::string left = "      --" + std::string(row.name) + " " + std::string(row.value_name);
    left.resize(std::max<std::size_t>(left.size() + 1, 23), ' ');
    const std::string range = row.range_help.empty() ? shortest_number_text(row.lo) + " to " +
                                                           shortest_number_text(row.hi)
                                                     : std::string(row.range_help);
    const std::string fallback =
        row.kind == setting_kind::text ? "off" : shortest_number_text(row.load(defaults));
    text += left + std::string(row.help) + ", " + range + " (" + fallback + ")\n";
  }
  text += R"(
Output:
      --count K        write only the first K samples (all)
      --format FMT     csv (time_s,ecg_mv), f32hex or f64hex: one sample a
                       line as the hex digits of its little-endian float or
                       double (csv)
  -o, --output FILE    write to FILE instead of standard output
  -h, --help           show this help and exit
  -V, --version        show the version and exit

Equal options give a bit-identical signal. Exit status: 0 on success,
1 if the output cannot be written, 2 for a usage error.
)";
  return text;
}

}  // namespace dalvo::synth
