// The wandering oscillator of the fibrillatory waves.
#include "signals/fibrillatory_waves.h"

#include <algorithm>
#include <cmath>

namespace dalvo {
namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double wander_time = 0.3;  // s
constexpr double fade_time = 0.4;    // s

}  // namespace

fibrillatory_waves::fibrillatory_waves(double rate, std::uint64_t seed)
    : random_(seed, rhythm_stream::fibrillatory_waves), dt_(1.0 / rate) {}

// The noise factor makes up the variance that the decay removes (keep² + (1 - keep²) = 1), so the
// spread settles at one for any sample rate.
double fibrillatory_waves::wander(double& q) {
  const double keep = std::exp(-dt_ / wander_time);
  q = keep * q + std::sqrt(1.0 - keep * keep) * random_.normal();
  return q;
}

double fibrillatory_waves::next(bool on) {
  const double fade = dt_ / fade_time;
  // At 500 samples per second each step is 0.005, so a full fade takes 200 samples.
  envelope_ = on ? std::min(1.0, envelope_ + fade) : std::max(0.0, envelope_ - fade);
  // While silent, the phase and the wanders stand still and no random numbers are drawn.
  if (envelope_ == 0.0) return 0.0;
  // The three wanders share one random stream, so changing the order of these calls changes the
  // output for a given seed.
  const double f = std::clamp(6.0 + 1.0 * wander(frequency_q_), 4.2, 8.8);
  const double amplitude = 0.06 * std::clamp(1.0 + 0.3 * wander(amplitude_q_), 0.3, 1.9);
  const double harmonic = 0.3 * wander(shape_q_);
  phase_ = std::fmod(phase_ + two_pi * f * dt_, two_pi);
  return envelope_ * amplitude * (std::sin(phase_) + harmonic * std::sin(2.0 * phase_));
}

}  // namespace dalvo
