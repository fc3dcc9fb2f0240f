// Downsampling, scaling to the output range and additive noise.
#include "synthesis/output_conditioning.h"

#include "synthesis/ran1.h"

namespace dalvo {

std::uint64_t condition_output(synthesis_run& run, const double* z, int decim, double* out) {
  std::uint64_t n = 0;
  // The count n ends as nsteps / decim rounded up: 10 steps with decim 4 keep z[1], z[5] and z[9].
  for (std::int64_t k = 1; k <= run.nsteps; k += decim) out[++n] = z[k];

  double zmin = out[1];
  double zmax = out[1];
  for (std::uint64_t m = 2; m <= n; ++m) {
    if (out[m] < zmin) {
      zmin = out[m];
    } else if (out[m] > zmax) {
      zmax = out[m];
    }
  }
  for (std::uint64_t m = 1; m <= n; ++m) out[m] = ((out[m] - zmin) * 1.6) / (zmax - zmin) + (-0.4);

  // Zero Anoise with a negative seed still goes through the loop, since its n draws move the
  // generator stream on.
  if (stream_tail_is_unobserved(run.p)) return n;
  for (std::uint64_t m = 1; m <= n; ++m) {
    const double u = ran1(run.rseed, run.gen);
    // Maps a draw from (0, 1) to (-1, 1), so 0.75 adds half of Anoise; coming after the scaling,
    // noise can push samples past -0.4 or 1.2.
    out[m] = ((u + u) - 1.0) * run.p.Anoise + out[m];
  }
  return n;
}

}  // namespace dalvo
