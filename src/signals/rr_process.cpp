// The two resonators of the sinus rate's variability.
#include "signals/rr_process.h"

#include <cmath>

namespace dalvo {
namespace {

// Turns seeded Gaussian draws into a stationary rate signal. The constructor tunes both filters
// and runs them past their zero start, then at() pulls grid values forward one at a time and
// interpolates between the two it holds. A grid value costs two draws, LF before HF, so swapping
// or skipping a draw changes the whole series for a given seed.
constexpr double two_pi = 6.283185307179586;
constexpr int warm_up_steps = 4000;  // 500 s of grid before time 0

}  // namespace

rr_process::resonator::resonator(double centre, double width) {
  const double r = std::exp(-two_pi * 1.1774100225154747 * width * grid_step);
  a1 = 2.0 * r * std::cos(two_pi * centre * grid_step);
  a2 = -r * r;
  // Stationary variance of v[k] = a1 v[k-1] + a2 v[k-2] + e[k], e of unit variance.
  const double variance = (1.0 - a2) / ((1.0 + a2) * ((1.0 - a2) * (1.0 - a2) - a1 * a1));
  gain = 1.0 / std::sqrt(variance);
}

double rr_process::resonator::step(double e) {
  const double v = a1 * v1 + a2 * v2 + e;
  v2 = v1;
  v1 = v;
  return v * gain;
}

rr_process::rr_process(const rate_bands& bands, std::uint64_t seed)
    : random_(seed, rhythm_stream::rate_variability),
      lf_(bands.flo, bands.flostd),
      hf_(bands.fhi, bands.fhistd),
      lf_weight_(std::sqrt(bands.lfhfratio / (1.0 + bands.lfhfratio))),
      hf_weight_(std::sqrt(1.0 / (1.0 + bands.lfhfratio))) {
  for (int i = 0; i < warm_up_steps; ++i) next_grid_value();
  left_ = next_grid_value();
  right_ = next_grid_value();
}

double rr_process::next_grid_value() {
  const double lf = lf_.step(random_.normal());
  const double hf = hf_.step(random_.normal());
  return lf_weight_ * lf + hf_weight_ * hf;
}

double rr_process::at(double t) {
  const double position = t / grid_step;
  // For a first call with t = 0.3 the position is 2.4: two values are pulled, left_index_ stops at
  // 2, and the result lies 0.4 of the way to right_.
  while (position >= static_cast<double>(left_index_ + 1)) {
    left_ = right_;
    right_ = next_grid_value();
    ++left_index_;
  }
  const double fraction = position - static_cast<double>(left_index_);
  if (fraction <= 0.0) return left_;
  return left_ + (right_ - left_) * fraction;
}

}  // namespace dalvo
