// fibrillatory_waves: the small, irregular atrial waves of fibrillation.
//
// A sine whose frequency wanders around 6 Hz (kept within 4.2..8.8 Hz), with
// a wandering amplitude around 0.06 mV and a wandering share of its second
// harmonic, so that no two waves have quite the same rate, size or shape.
// Each wander is an Ornstein-Uhlenbeck process of unit variance with a
// 0.3 s time constant, stepped once per output sample from the rhythm
// generator's stream of its own. The waves fade in and out over 0.4 s at the
// borders of an episode, so a rhythm change never makes a step.
#pragma once

#include "signals/rhythm_random.h"

namespace dalvo {

class fibrillatory_waves {
 public:
  fibrillatory_waves(double rate, std::uint64_t seed);

  // The next sample's wave in mV; `on` says whether the atria fibrillate now.
  double next(bool on);

 private:
  double wander(double& q);

  rhythm_random random_;
  double dt_;
  double envelope_ = 0.0;
  double phase_ = 0.0;
  double frequency_q_ = 0.0, amplitude_q_ = 0.0, shape_q_ = 0.0;
};

}  // namespace dalvo
