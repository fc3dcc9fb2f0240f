// rr_process: the beat-to-beat wander of the sinus rate, for as long as a
// stream runs.
//
// The variability is the sum of two resonant filters driven by white Gaussian
// noise, one centred on the LF frequency and one on the HF frequency, each a
// second-order recursion
//     v[k] = 2 r cos(2 pi f dt) v[k-1] - r^2 v[k-2] + e[k]
// on a grid of dt = 1/8 s. The pole radius r = exp(-2 pi 1.1774 sd dt) puts
// the half-power half-width of the resonance at the band's standard deviation
// times sqrt(2 ln 2) (the half-width of a Gaussian band). Each filter is
// scaled to unit stationary variance (the closed form of a second-order
// recursion's variance), and the two are mixed so that the LF power is
// `lfhfratio` times the HF power and the sum has unit variance. The filters
// are run for 500 s before time 0, so the process is stationary from its
// start.
//
// Its memory is the two filters' last values: it runs for days in constant
// space, and the LF/HF structure simply continues from one segment to the
// next. The value between grid points is interpolated linearly.
#pragma once

#include <cstdint>

#include "signals/rhythm_random.h"

namespace dalvo {

struct rate_bands {
  double flo = 0.1;        // LF centre, Hz
  double flostd = 0.01;    // LF width, Hz
  double fhi = 0.25;       // HF centre, Hz
  double fhistd = 0.01;    // HF width, Hz
  double lfhfratio = 0.5;  // LF power over HF power
};

class rr_process {
 public:
  rr_process(const rate_bands& bands, std::uint64_t seed);

  // The unit-variance variability at time t >= 0 seconds. Times must not
  // decrease from call to call (an earlier time gets the value at the latest
  // grid interval reached).
  double at(double t);

  static constexpr double grid_step = 0.125;

 private:
  struct resonator {
    double a1 = 0.0, a2 = 0.0, gain = 0.0;
    double v1 = 0.0, v2 = 0.0;  // the last two values, unscaled
    resonator(double centre, double width);
    double step(double e);  // the next value, scaled to unit variance
  };

  double next_grid_value();

  rhythm_random random_;
  resonator lf_, hf_;
  double lf_weight_, hf_weight_;
  std::int64_t left_index_ = 0;  // grid point at or before the last time asked
  double left_ = 0.0, right_ = 0.0;
};

}  // namespace dalvo
