// The sawtooth of the flutter waves and the direction they are seen along.
#include "signals/flutter_waves.h"

#include <algorithm>
#include <cmath>

namespace dalvo {
namespace {

constexpr double slow_share = 0.7;  // of the cycle, the slow ramp
constexpr double fade_time = 0.4;   // s
constexpr double lead_ii_mv = 0.15;

double smooth_step(double s) { return s * s * s * (s * (s * 6.0 - 15.0) + 10.0); }

}  // namespace

double flutter_shape(double t, double period) {
  const double cycles = t / period;
  const double phase = cycles - std::floor(cycles);
  if (phase < slow_share) return -1.0 + 2.0 * (phase / slow_share);
  return 1.0 - 2.0 * smooth_step((phase - slow_share) / (1.0 - slow_share));
}

heart::vector3 flutter_dipole() {
  // Up, a little to the right, and forward: the activation climbing the
  // septum and sweeping the right atrium's front wall.
  const heart::vector3 d = heart::direction(-97.0, -30.0);
  // Lead II is the projection on +60 degrees in the frontal plane.
  const double in_ii = 0.5 * d.x + 0.8660254037844386 * d.y;
  return (-lead_ii_mv / in_ii) * d;
}

flutter_waves::flutter_waves(double sample_rate, double flutter_bpm)
    : dt_(1.0 / sample_rate), period_(60.0 / flutter_bpm) {}

double flutter_waves::next(double t, bool on) {
  const double fade = dt_ / fade_time;
  envelope_ = on ? std::min(1.0, envelope_ + fade) : std::max(0.0, envelope_ - fade);
  if (envelope_ == 0.0) return 0.0;
  return envelope_ * flutter_shape(t, period_);
}

}  // namespace dalvo
