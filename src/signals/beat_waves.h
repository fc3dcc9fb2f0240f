// beat_waves: the five waves of one beat, as Gaussians in time around its R.
//
// The steady model places its events at angles of the limit cycle; at a
// constant phase speed w = 2 pi / RR an event at angle a with width b and
// weight k is, in time, centred a / w from the R, with width b / w, and it
// lifts z by k b^2 / w. Written in time, a beat's waves keep their place and
// size whatever the speed of the interval they fall in, which is what lets
// the rhythm model give every interval its own speed.
//
// Normal beats take the steady model's table scaled as it scales it for a
// mean rate (widths by f = sqrt(hr/60), the Q and S angles by f, the P angle
// by sqrt(f)), at the rate the beat's nominal interval stands for, so the
// waves follow the instantaneous mean rate.
// Premature ventricular beats: no P wave; a QRS of fixed width whatever the
// rate (Q 65 ms before the R, S 75 ms after it, both broad, the R broad and
// a little lower, the S deep), and a broad T wave of the opposite polarity,
// later than the normal T.
// Premature atrial beats: the normal QRS and T after an inverted, slightly
// earlier P wave.
// Beats in atrial fibrillation: normal QRS and T, no P wave.
#pragma once

#include <array>

#include "signals/annotation.h"
#include "signals/rhythm_plan.h"

namespace dalvo {

struct wave_event {
  double center = 0.0;     // seconds from the beat's R (negative before it)
  double width = 0.01;     // seconds
  double amplitude = 0.0;  // the rise of z it makes
};

struct beat_waves {
  std::array<wave_event, wave_count> events{};
  std::array<bool, wave_count> present{true, true, true, true, true};
  beat_type type = beat_type::normal;
};

// The waves of a normal beat at a mean rate of `bpm`.
beat_waves normal_waves(double bpm);

// The waves of a planned beat.
beat_waves waves_of(const planned_beat& b);

}  // namespace dalvo
