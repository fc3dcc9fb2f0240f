// noise_random: the noise's own random numbers, apart from the heart's.
//
// The synthesis engine draws the RR series (and its optional uniform noise)
// from its own generator; nothing here touches it, so the noise can change
// without moving a beat. The words come from xoshiro256 (xoshiro256.h); the
// distributions are written out below, so the same seed gives the same
// numbers wherever dalvo is built (given libm's log and sqrt).
#pragma once

#include <cstdint>

#include "signals/xoshiro256.h"

namespace dalvo {

class noise_random {
 public:
  // The state comes from splitmix64 started at `seed` mixed with `stream`,
  // so that streams of one seed are unrelated to each other.
  explicit noise_random(std::uint64_t seed, std::uint64_t stream = 0);

  // The next 64 random bits.
  std::uint64_t next_bits();
  // Uniform on [0, 1): the top 53 bits as a fraction.
  double uniform();
  // Uniform on (0, 1]: never 0, so that its logarithm is finite.
  double uniform_positive();
  // Standard normal, by Marsaglia's polar method (pairs; the second of a
  // pair is kept for the next call).
  double gaussian();
  // Exponential with the given mean.
  double exponential(double mean);

 private:
  xoshiro256 bits_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

}  // namespace dalvo
