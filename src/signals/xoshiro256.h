// xoshiro256: the pseudo-random words behind the noise and the rhythm model.
//
// xoshiro256** (Blackman and Vigna): 256 bits of state, filled from one
// 64-bit word by splitmix64. Each user derives that word from its own seed
// and stream number, so streams are unrelated, and draws its distributions
// on top, written out rather than taken from <random>, whose distribution
// algorithms differ between standard libraries. Nothing here touches the
// engine's own generator, so these draws never move a beat.
#pragma once

#include <array>
#include <cstdint>

namespace dalvo {

// One step of splitmix64: advances `state` and returns the next 64 bits.
std::uint64_t splitmix64(std::uint64_t& state);

class xoshiro256 {
 public:
  // The state is four splitmix64 steps from `seed_word`.
  explicit xoshiro256(std::uint64_t seed_word);

  // The next 64 random bits.
  std::uint64_t next();
  // Uniform on [0, 1): the top 53 bits as a fraction.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::array<std::uint64_t, 4> s_{};
};

}  // namespace dalvo
