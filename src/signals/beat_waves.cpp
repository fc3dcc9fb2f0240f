// The wave tables of normal, ventricular and atrial beats.
#include "signals/beat_waves.h"

#include <algorithm>
#include <cmath>

namespace dalvo {
namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// The steady model's event table: P, Q, R, S, T.
constexpr std::array<double, wave_count> table_angle = {-pi / 3.0, -pi / 12.0, 0.0, pi / 12.0,
                                                        pi / 2.0};
constexpr std::array<double, wave_count> table_weight = {1.2, -5.0, 30.0, -7.5, 0.75};
constexpr std::array<double, wave_count> table_width = {0.25, 0.1, 0.1, 0.1, 0.4};

constexpr int P = 0, Q = 1, R = 2, S = 3, T = 4;

}  // namespace

// With f squared equal to bpm / 60, widths in seconds shrink as 1 / f: the R is about 0.016 s wide
// at 60 bpm and half that at 240.
beat_waves normal_waves(double bpm) {
  const double f = std::sqrt(bpm / 60.0);
  const double w = two_pi * bpm / 60.0;
  beat_waves out;
  for (int i = 0; i < wave_count; ++i) {
    double angle = table_angle[i];
    if (i == P) angle *= std::sqrt(f);
    if (i == Q || i == S) angle *= f;
    const double b = table_width[i] * f;
    // b already holds f, so b * b / w cancels the rate: apart from rounding, each amplitude is the
    // same at any bpm, about 0.048 for the R.
    out.events[i] = {angle / w, b / w, table_weight[i] * b * b / w};
  }
  return out;
}

beat_waves waves_of(const planned_beat& b) {
  // The nominal interval is in seconds and must be positive; 0.8 s gives 75 bpm.
  const beat_waves normal = normal_waves(60.0 / b.nominal_rr);
  beat_waves out = normal;
  out.type = b.type;
  if (b.type == beat_type::ventricular) {
    const beat_waves at_60 = normal_waves(60.0);
    out.events[Q] = {-0.065, 0.020, 0.35 * at_60.events[Q].amplitude};
    out.events[R] = {0.0, 0.032, 0.9 * at_60.events[R].amplitude};
    out.events[S] = {0.075, 0.028, 1.2 * at_60.events[S].amplitude};
    const wave_event& t = normal.events[T];
    out.events[T] = {std::max(0.85 * t.center, 0.19), 1.8 * t.width, -1.0 * t.amplitude};
  } else if (b.type == beat_type::atrial) {
    const wave_event& p = normal.events[P];
    out.events[P] = {0.85 * p.center, 0.9 * p.width, -0.6 * p.amplitude};
  }
  // Runs after the type branches so that it overrides any P they set. The flag and the amplitude
  // are cleared together, so the wave is neither marked as present nor lifts z.
  if (!b.has_p) {
    out.present[P] = false;
    out.events[P].amplitude = 0.0;
  }
  return out;
}

}  // namespace dalvo
