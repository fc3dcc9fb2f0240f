// event_terms: the z equation of the waveform model at one point.
//
// dz/dt = sum over the P, Q, R, S, T events of -exp(-d^2 / 2b^2) d a, then
// minus (baseline + z). Most of the five exponentials cannot change the
// result's bits: the Gaussians are narrow, so at any angle one or two events
// dominate and the others fall below the last bit. This evaluates only the
// exponentials whose value can reach the result, and proves the rest away
// from cheap bounds; the result is bit for bit the plain formula's.
#pragma once

#include "synthesis/synthesis_run.h"

namespace dalvo {

class event_terms {
 public:
  explicit event_terms(const synthesis_run& run);

  // The plain formula's bits:
  //   dz = +0; for i = 1..5: dz = dz - exp((d d (-0.5)) / (b b)) (d a)
  //   with d = fmod(theta - ti, 2 pi);
  //   return dz - (baseline_sin (-0.005) + z).
  double z_derivative(double theta, double baseline_sin, double z) const;

  // The same by the plain formula, every exponential called.
  double z_derivative_plainly(double theta, double baseline_sin, double z) const;

 private:
  double ti_[5], ai_[5], bb_[5], inv_bb_[5];
  bool tables_are_plain_ = true;
};

}  // namespace dalvo
