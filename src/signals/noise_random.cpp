// xoshiro256** with splitmix64 seeding, and the three distributions the
// noise needs, each written out so that its numbers are the same everywhere.
#include "signals/noise_random.h"

#include <cmath>

namespace dalvo {
namespace {

constexpr std::uint64_t rotate_left(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Odd constant that spreads stream numbers across the seed space.
constexpr std::uint64_t stream_spread = 0xd1b54a32d192ed03ULL;

}  // namespace

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

noise_random::noise_random(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t sm = seed ^ (stream * stream_spread);
  for (std::uint64_t& word : s_) word = splitmix64(sm);
}

std::uint64_t noise_random::next_bits() {
  const std::uint64_t result = rotate_left(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotate_left(s_[3], 45);
  return result;
}

double noise_random::uniform() { return static_cast<double>(next_bits() >> 11) * 0x1.0p-53; }

double noise_random::uniform_positive() {
  return static_cast<double>((next_bits() >> 11) + 1) * 0x1.0p-53;
}

double noise_random::gaussian() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  double u, v, s;
  do {
    u = 2.0 * uniform() - 1.0;
    v = 2.0 * uniform() - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double factor = std::sqrt(-2.0 * std::log(s) / s);
  spare_ = v * factor;
  has_spare_ = true;
  return u * factor;
}

double noise_random::exponential(double mean) { return -mean * std::log(uniform_positive()); }

}  // namespace dalvo
