// parse_stops: how an option's callback ends a CLI11 parse at once.
//
// Both tools handle an option the moment CLI11 meets it, so a bad value,
// --help or --version ends the parse wherever on the line it stands. The
// tool catches these and prints its own one-line message, help or version.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace dalvo::cli {

// A value the tool refuses; what() is the tool's own reason.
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

}  // namespace dalvo::cli
