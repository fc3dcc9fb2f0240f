// synth_output: the three file formats of dalvo-synth.
#pragma once

#include <cstdint>
#include <cstdio>

#include "synth_options.h"
#include "synthesis/ecg_gen.h"

namespace dalvo::synth {

// Writes the first `count` samples (count <= nsamples) in `format`:
//  csv     "time_s,ecg_mv", then "t,v" per sample, t = k * interval; both
//          with 17 significant digits, so that they read back to the same
//          doubles;
//  f32hex  8 lower-case hex digits of the little-endian bytes of the
//          sample rounded to single precision, one a line;
//  f64hex  the same with the 16 digits of the double.
// Returns false when a write fails.
bool write_signal(std::FILE* out, const ecg_signal& signal, std::uint64_t count,
                  output_format format);

}  // namespace dalvo::synth
