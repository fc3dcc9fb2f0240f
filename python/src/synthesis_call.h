// synthesis_call: one synthesis from typed settings, for the Python package.
//
// Each setting arrives as a name and a typed value (a whole number, a real
// number, a list of beat numbers or a text), exactly as the Python keyword
// holds it, and is set through the settings table with no text in between:
// names, ranges and messages are dalvo-synth's. The result holds the
// synthesis' own record (synth_record) as it was made: the Python side shows
// its samples as numpy arrays without copying them.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "signals/synth_settings.h"
#include "signals/synthesize_record.h"

namespace dalvo::python {

using typed_settings = std::vector<std::pair<std::string, setting_value>>;

// A value the tool would reject; what() is the tool's message.
class bad_setting : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// One record as Python holds it: the synthesis' record itself, the settings
// that made it, and whether its ground truth was found.
struct held_record {
  synth_record record;
  synth_settings settings;
  bool has_ground_truth = true;
};

// The settings these values describe, each checked as dalvo-synth checks
// its option (the rules between them are synthesize_record's). Throws
// bad_setting with the tool's message.
synth_settings settings_from(const typed_settings& given);

// Every setting in force, typed; nothing for one that is not set.
std::vector<std::pair<std::string, std::optional<setting_value>>> settings_in_force(
    const synth_settings& settings);

// Runs the synthesis. Throws bad_setting when the record cannot be made
// (settings that break a rule together, a length beyond the series, an SNR
// that cannot be met). Pure
// computation on an engine of its own: safe to call from many threads.
// Without `with_ground_truth` the run skips the fiducials and RR rows (a
// record of a given number of beats finds them all the same).
held_record synthesize_from(const synth_settings& settings, bool with_ground_truth);

// What dalvo-synth's --components writes, as named columns over the
// record: "clean" (the record before any noise), then each noise component
// in use, then "uniform" when the uniform noise is on. The record's own
// columns are views into it; with the uniform noise on, "clean" and
// "uniform" come from a second, quiet run, as the tool's do, and are held
// in `owned`.
struct component_column {
  std::string name;
  std::span<const double> values;
};
struct component_columns {
  std::vector<component_column> columns;
  std::vector<std::vector<double>> owned;
};
component_columns record_components(const held_record& held);

}  // namespace dalvo::python
