// synth_components: --components, the clean record and each noise
// component of it side by side, so that a user can score against any part.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/whole_file.h"
#include "signals/synthesize_record.h"

namespace dalvo::synth {

struct component_column {
  std::string_view name;  // wander, mains, emg, motion, uniform
  std::span<const double> values;
};

// Header "time_s,clean," then the columns' names; one row per sample, the
// time k * (1 / rate) and every value with 17 significant digits, which read
// back to the very doubles. Throws record_error naming `path`.
void stage_components_csv(file_set& files, const std::string& path, double rate,
                          std::span<const double> clean, std::span<const component_column> columns);

// The components file of the first `count` samples of a record made with
// `settings`: the labelled noise's components, then the engine's own
// uniform noise when --noise is given, told apart from the clean signal by
// one more run without it (the same beats: the engine draws its uniform
// numbers whether it adds them or not).
void stage_record_components(file_set& files, const std::string& path,
                             const synth_settings& settings, const synth_record& record,
                             std::uint64_t count);

}  // namespace dalvo::synth
