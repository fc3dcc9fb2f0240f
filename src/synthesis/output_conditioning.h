// output_conditioning: from the z record at the internal rate to the signal
// the caller receives.
#pragma once

#include <cstdint>

#include "synthesis/synthesis_run.h"

namespace dalvo {

// Keeps every decim-th z value (places 1, 1 + decim, ...) at places
// 1..nsamples of `out`, scales them to -0.4..1.2 and adds uniform noise of
// amplitude Anoise, one generator draw per sample. Returns nsamples.
// `out` may be `z` itself: the downsampling only ever reads ahead of where it
// writes.
std::uint64_t condition_output(synthesis_run& run, const double* z, int decim, double* out);

}  // namespace dalvo
