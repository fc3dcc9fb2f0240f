// ctl_options: the command line of dalvo-ctl, GNU style (parsed by CLI11).
//
//   dalvo-ctl [--in PATH] [--out PATH] [--timeout SEC] COMMAND [OPTION]...
//
// Long options take their value as "--name VALUE" or "--name=VALUE", short
// ones as "-o FILE" or "-oFILE"; "--" ends the options. The global options
// may also follow the command. Parsing is pure: it returns what to do or
// the one line that explains why the command line is wrong, a setting
// outside the range the service accepts included (nothing is sent then).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ecg_strip.h"
#include "synthesis/ecg_gen.h"

namespace dalvo {

enum class ctl_command { version, set, generate, abort, listen };

// The four settings a controller sends, in their order on the wire.
inline constexpr std::size_t setting_count = 4;
using given_settings = std::array<bool, setting_count>;

// The four settings as dalvo-ctl sends them: names, ranges and help come
// from their rows of the settings table (signals/synth_settings.h), so that
// dalvo-ctl, dalvo-synth and the service cannot disagree; the unit is for
// dalvo-ctl's messages.
struct sent_setting {
  std::string_view name;  // the row's name: the option without "--"
  std::string_view unit;  // for messages; may be empty
  double synthesis_settings::*value;
};
std::span<const sent_setting, setting_count> sent_settings();

// "hr 72, lf 0.1 (start-up value), hf 0.25 (start-up value), ratio 0.4": all
// four as they go out, the ones the command line did not give marked.
std::string describe_sent_settings(const synthesis_settings& settings, const given_settings& given);

// The output name that stands for standard output.
inline constexpr std::string_view standard_output_name = "-";

struct ctl_options {
  std::string in_path = "/tmp/dalvo.in";    // the service reads it: we write
  std::string out_path = "/tmp/dalvo.out";  // the service writes it: we read
  double timeout_s = 10.0;                  // longest wait for any one answer
  ctl_command command = ctl_command::version;
  // set and generate: any of the four given sends all four, the others at
  // their start-up values (the service cannot be asked for the ones in force).
  std::optional<synthesis_settings> settings;
  given_settings given{};
  std::vector<std::string> outputs;  // generate -o, by extension; "-" is CSV on stdout
  std::vector<std::string> plots;    // generate --plot, by extension

  // generate: the CSV goes to standard output when no file at all is asked
  // for, or when "-o -" asks for it; otherwise standard output stays empty.
  bool csv_to_standard_output() const;
};

struct show_help {};
struct show_version {};
struct usage_error {
  std::string line;  // without the program name
};
using parse_result = std::variant<ctl_options, show_help, show_version, usage_error>;

parse_result parse_ctl_options(std::span<const std::string> args);

// The text of --help: usage, commands, options and exit statuses.
std::string ctl_help_text();

}  // namespace dalvo
