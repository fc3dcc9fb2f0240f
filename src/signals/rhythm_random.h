// rhythm_random: the generator behind every random choice of the rhythm model.
//
// xoshiro256 (xoshiro256.h), seeded from the run's seed and a stream number, so that each kind of
// choice (the sinus rate's variability, which beats are ectopic, the intervals of atrial
// fibrillation, the fibrillatory waves) draws from a stream of its own: turning ectopic beats on
// leaves the sinus rate's wander as it was. The distributions are written here, not taken from the
// standard library, so a run gives the same numbers with every library.
#pragma once

#include <cstdint>

#include "signals/xoshiro256.h"

namespace dalvo {

// The stream numbers in use; a new kind of choice takes a new number.
enum class rhythm_stream : std::uint64_t {
  rate_variability = 1,
  ectopic_choice = 2,
  fibrillation_intervals = 3,
  fibrillatory_waves = 4,
  uniform_noise = 5,
  heart_variation = 6,        // the heart's beat-to-beat changes (heart_stream)
  electrode_noise = 7,        // the heart's uniform noise, electrode by electrode
  flutter_conduction = 8,     // the ratio of each beat in variable flutter conduction
  tachycardia_intervals = 9,  // the small unevenness of ventricular tachycardia
};

class rhythm_random {
 public:
  rhythm_random(std::uint64_t seed, rhythm_stream stream);

  std::uint64_t next();
  // Uniform in [0, 1), 53 random bits.
  double uniform();
  // Standard normal (Box-Muller; the second value of a pair is kept for the next call).
  double normal();

 private:
  xoshiro256 bits_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

}  // namespace dalvo
