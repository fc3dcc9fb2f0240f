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

  // The same at the point (x, y), whose distance from the origin is r
  // (r = sqrt(x x + y y)). theta = atan2(y, x) is formed only when needed:
  // right after an evaluation where every event fell below the baseline's
  // last bit, the next one is first tried without it.
  double z_derivative_at(double x, double y, double r, double baseline_sin, double z);

  // The same by the plain formula, every exponential called.
  double z_derivative_plainly(double theta, double baseline_sin, double z) const;

 private:
  // The windowed evaluation at angle theta; sets *all_below_baseline (when
  // given) if no term was computed and the result is -c.
  double evaluate(double theta, double baseline_sin, double z, bool* all_below_baseline) const;

  // Whether every event term is provably below the last bit of
  // c = baseline_sin (-0.005) + z, judged from the point alone.
  bool all_below_baseline_without_angle(double x, double y, double r, double c) const;

  double ti_[5], ai_[5], bb_[5], inv_bb_[5];
  double cos_ti_[5], sin_ti_[5];
  int m_exp_[5];  // |d a| < 2^m_exp_ for every |d| < 5
  // The distance |d| beyond which event i's term is at most 2^exponent.
  double window(int exponent, int i) const;

  double near_limit_[5];  // |d| >= this: the term is small (<= 2^-70)
  double tiny_limit_[5];  // |d| >= this: the term is tiny (<= 2^-150)
  bool tables_are_plain_ = true;
  bool last_below_baseline_ = false;
};

}  // namespace dalvo
