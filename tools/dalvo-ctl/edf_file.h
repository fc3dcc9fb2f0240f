// edf_file: a strip as an EDF+ recording, for the ECG viewers of the field.
//
// One signal labelled "ECG" in mV at 256 Hz, stored with the whole 16-bit
// range: the physical range is the model's -0.4..1.2 mV (widened to whole
// microvolts beyond it if a sample lies outside), so one step is about
// 24 nV. EDF stores whole data records; a record here lasts 0.125 s (32
// samples): a whole number of samples and of EDF's 10 us time units, inside
// the 0.1..1 s that readers expect. The 722 samples fill 23 records; the
// last 14 places repeat the last sample, so the trace ends without a step.
// An annotation "End of signal" marks where the padding begins.
#pragma once

#include <string>

#include "ecg_strip.h"

namespace dalvo {

inline constexpr int edf_record_samples = 32;  // 0.125 s at 256 Hz
inline constexpr int edf_record_duration_10us = 12500;
inline constexpr int edf_digital_min = -32768;
inline constexpr int edf_digital_max = 32767;
inline constexpr double edf_model_min_mv = -0.4;
inline constexpr double edf_model_max_mv = 1.2;
inline constexpr const char* edf_end_annotation = "End of signal";

struct edf_physical_range {
  double min_mv;
  double max_mv;
};

// The model's range, widened outward to whole microvolts to cover every
// sample of the strip.
edf_physical_range edf_range_for(const ecg_strip& strip);

// The 16-bit value a sample is stored as: round to nearest over the range,
// clamped to the digital limits.
short edf_digital_value(double mv, edf_physical_range range);

// Writes the recording through EDFlib. Throws ctl_failure (status output).
void write_edf(const std::string& path, const ecg_strip& strip);

}  // namespace dalvo
