// ctl_options: the command line of dalvo-ctl, GNU style.
//
//   dalvo-ctl [--in PATH] [--out PATH] [--timeout SEC] COMMAND [OPTION]...
//
// Long options take their value as "--name VALUE" or "--name=VALUE", short
// ones as "-o FILE" or "-oFILE"; "--" ends the options. The global options
// may also follow the command. Parsing is pure: it returns what to do or
// the one line that explains why the command line is wrong.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ecg_strip.h"

namespace dalvo {

enum class ctl_command { version, set, generate, abort, listen };

struct ctl_options {
  std::string in_path = "/tmp/dalvo.in";    // the service reads it: we write
  std::string out_path = "/tmp/dalvo.out";  // the service writes it: we read
  double timeout_s = 10.0;                  // longest wait for any one answer
  ctl_command command = ctl_command::version;
  // set and generate: any of the four given sends all four, the others at
  // their start-up values (the service cannot be asked for the ones in force).
  std::optional<synthesis_settings> settings;
  std::vector<std::string> outputs;  // generate -o, by extension
  std::optional<std::string> plot;   // generate --plot, by extension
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
