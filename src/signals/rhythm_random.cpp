// xoshiro256**, its splitmix64 seeding, and the two distributions.
#include "signals/rhythm_random.h"

#include <cmath>

namespace dalvo {
namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  x += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

rhythm_random::rhythm_random(std::uint64_t seed, rhythm_stream stream) {
  // Seed and stream are mixed before the state is drawn, so neighbouring
  // seeds and streams start far apart.
  std::uint64_t x = seed * 0xd1342543de82ef95ULL + static_cast<std::uint64_t>(stream);
  for (auto& word : s_) word = splitmix64(x);
}

std::uint64_t rhythm_random::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double rhythm_random::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double rhythm_random::normal() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  // 1 - u lies in (0, 1], so the logarithm is finite.
  const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
  const double angle = 6.283185307179586 * uniform();
  spare_ = radius * std::sin(angle);
  has_spare_ = true;
  return radius * std::cos(angle);
}

}  // namespace dalvo
