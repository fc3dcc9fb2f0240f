// synth_options: the command line of dalvo-synth, and its subcommands.
//
// Every synthesis setting of the settings table is an option of the same
// name (--hr 72 or --hr=72), checked by the table's own rules; the options
// here add only what concerns the output. A bad value is a one-line usage
// error, never a silent clamp. A first word that names a subcommand
// (`dalvo-synth stream ...`) hands the rest of the line to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "signals/synth_settings.h"
#include "synth_plot.h"

namespace dalvo::synth {

// The text formats of the samples, on standard output or in a file whose
// extension names no record format; f32 is raw little-endian floats.
enum class output_format { csv, f32, f32hex, f64hex };

// The output name that stands for standard output.
inline constexpr std::string_view standard_output_name = "-";

struct run_request {
  synth_settings settings;             // the service's start-up values unless given
  std::optional<std::uint64_t> count;  // samples to write; all when empty
  // --format as given: the format of standard output and of -o names whose
  // extension names none (csv when not given).
  std::optional<cli::format_name> format;
  std::vector<std::string> outputs;  // -o in order, each once; "-" is standard output
  std::string annotations_path;      // the fiducials as CSV; empty: none
  std::string rr_path;               // the model's RR series at each R as CSV; empty: none
  std::string components_path;       // the clean record and each noise component; empty: none
  plot_request plot;                 // a strip on ECG paper; path empty: none

  // The samples go to standard output when neither -o nor --plot is given,
  // or when "-o -" asks for them; otherwise standard output stays empty.
  bool writes_to_standard_output() const;
  // The text format of standard output and of the -o names whose extension
  // names no record format.
  output_format text_format() const;
};

using show_help = cli::help_wanted;
using show_version = cli::version_wanted;
using usage_error = cli::usage_error;

using parsed_command = std::variant<run_request, show_help, show_version, usage_error>;

parsed_command parse_command_line(int argc, char** argv);

// The text of --help.
std::string usage_text();

// A subcommand: `dalvo-synth NAME ...` runs `run` with NAME as argv[0].
struct subcommand {
  std::string_view name;
  std::string_view summary;  // one line for --help
  int (*run)(int argc, char** argv);
};

// Every subcommand, in the order --help lists them.
std::span<const subcommand> subcommands();

// The subcommand of that name, or nullptr.
const subcommand* find_subcommand(std::string_view name);

}  // namespace dalvo::synth
