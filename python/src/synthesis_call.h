// synthesis_call: one synthesis from named settings, for the Python package.
//
// Settings arrive as (name, text) pairs, as a user would give them to
// dalvo-synth, and are set through the same settings table as the tool's
// options, so a bad value fails with the tool's one-line message. The result
// owns the synthesis' own sample buffer; the Python side shows it as a numpy
// array without copying it.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "records/batch_record.h"

namespace dalvo::python {

using setting_list = std::vector<std::pair<std::string, std::string>>;

// A value the tool would reject; what() is the tool's message.
class bad_setting : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct synthesized_record {
  batch::any_record made;
  setting_list settings;  // every setting in force, as text ("" when not set)

  std::span<const double> signal() const { return made.view().samples; }
};

// Checks the settings (names, ranges and rules as dalvo-synth's), then runs
// the synthesis with its ground truth. Throws bad_setting before any work
// when a value is wrong. Pure computation on an engine of its own: safe to
// call from many threads.
synthesized_record synthesize_from(const setting_list& settings);

}  // namespace dalvo::python
