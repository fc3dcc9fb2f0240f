// synthesis_call: one synthesis from named settings, for the Python package.
//
// Settings arrive as (name, text) pairs, exactly as a user would give them to
// dalvo-synth, and pass through the tool's own checks, so a bad value fails
// with the tool's one-line message. The result owns the engine's sample
// buffer; the Python side shows it as a numpy array without copying it.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "signals/annotation.h"
#include "signals/frame_buffer.h"
#include "synthesis/ecg_gen.h"

namespace dalvo::python {

using setting_list = std::vector<std::pair<std::string, std::string>>;

// A value the tool would reject; what() is the tool's message.
class bad_setting : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct synthesized_record {
  // The samples stay where the synthesis put them: the steady engine's
  // buffer (places 1..nsamples), or the rhythm model's vector.
  frame_buffer engine_samples;
  std::vector<double> model_samples;
  std::size_t nsamples = 0;
  double rate = 256.0;
  std::vector<fiducial> fiducials;
  std::vector<rhythm_change> rhythm;
  std::vector<rr_row> rr;
  bool has_ground_truth = true;  // fiducials and RR rows were found
  setting_list settings;         // every setting in force, as text ("" when not set)
  std::string description;       // the same on one line ("hr=60 lf=0.1 ...")

  std::span<const double> signal() const {
    if (!engine_samples.empty()) return engine_samples.values();
    return {model_samples.data(), nsamples};
  }
};

// Checks the settings (names and ranges as dalvo-synth's options), then runs
// the synthesis. Throws bad_setting before any work when a value is wrong.
// Pure computation on an engine of its own: safe to call from many threads.
// Without `with_ground_truth` the run skips the fiducials and RR rows (a
// record of a given number of beats finds them all the same).
synthesized_record synthesize_from(const setting_list& settings, bool with_ground_truth);

}  // namespace dalvo::python
