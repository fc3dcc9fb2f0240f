// synth_options: the command line of dalvo-synth.
//
// Every parameter of a synthesis run can be given; each is checked against
// the range it may take (the four the service also accepts against exactly
// the service's ranges) and a bad value is a one-line usage error, never a
// silent clamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "synthesis/ecg_gen.h"

namespace dalvo::synth {

enum class output_format { csv, f32hex, f64hex };

struct run_request {
  ecg_params params;                   // the service's start-up values unless given
  std::optional<std::uint64_t> count;  // samples to write; all when empty
  output_format format = output_format::csv;
  std::string output_path;  // empty or "-": standard output
};

struct show_help {};
struct show_version {};
struct usage_error {
  std::string message;  // one line, without the program name or newline
};

using parsed_command = std::variant<run_request, show_help, show_version, usage_error>;

parsed_command parse_command_line(int argc, char** argv);

// The text of --help.
const char* usage_text();

}  // namespace dalvo::synth
