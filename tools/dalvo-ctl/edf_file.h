// edf_file: a strip as an EDF+ recording, for the ECG viewers of the field.
//
// The project's EDF+ writer (records/edf_writer.h) makes the file: one
// signal labelled "ECG" in mV at 256 Hz over the whole 16-bit range of the
// model's -0.4..1.2 mV, in data records of 0.125 s (32 samples); the 722
// samples fill 23 records, the last 14 places repeat the last sample, and an
// annotation "End of signal" marks where the padding begins. The settings
// sent go into the recording field.
#pragma once

#include <string>

#include "ecg_strip.h"
#include "records/edf_writer.h"

namespace dalvo {

// The model's range, widened outward to whole microvolts to cover every
// sample of the strip.
edf_physical_range edf_range_for(const ecg_strip& strip);

// Writes the recording. Throws ctl_failure (status output).
void write_edf(const std::string& path, const ecg_strip& strip);

}  // namespace dalvo
