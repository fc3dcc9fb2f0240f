// synth_options: the command line of dalvo-synth.
//
// Every synthesis setting of the settings table is an option of the same
// name (--hr 72 or --hr=72), checked by the table's own rules; the options
// here add only what concerns the output. A bad value is a one-line usage
// error, never a silent clamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "records/sample_text.h"
#include "signals/synth_settings.h"
#include "synth_plot.h"

namespace dalvo::synth {

// The text sample formats (records/sample_text.h).
using output_format = sample_format;

struct run_request {
  synth_settings settings;              // the service's start-up values unless given
  std::optional<std::uint64_t> count;   // samples to write; all when empty
  std::optional<output_format> format;  // as given; csv when neither it nor -o's extension says
  std::string output_path;              // empty or "-": standard output
  std::string annotations_path;         // the fiducials as CSV; empty: none
  std::string rr_path;                  // the model's RR series at each R as CSV; empty: none
  std::string components_path;          // the clean record and each noise component; empty: none
  plot_request plot;                    // a strip on ECG paper; path empty: none
};

struct show_help {};
struct show_version {};
struct usage_error {
  std::string message;  // one line, without the program name or newline
};

using parsed_command = std::variant<run_request, show_help, show_version, usage_error>;

parsed_command parse_command_line(int argc, char** argv);

// The text of --help.
std::string usage_text();

}  // namespace dalvo::synth
