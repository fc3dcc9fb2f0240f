// xoshiro256** and its splitmix64 seeding.
#include "signals/xoshiro256.h"

namespace dalvo {
namespace {

// k must stay within 1 to 63, as a shift by 64 is undefined.
constexpr std::uint64_t rotate_left(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

xoshiro256::xoshiro256(std::uint64_t seed_word) {
  // The four outputs differ, so the state is never all zero, from which next() would return 0
  // forever.
  for (std::uint64_t& word : s_) word = splitmix64(seed_word);
}

std::uint64_t xoshiro256::next() {
  const std::uint64_t result = rotate_left(s_[1] * 5, 7) * 9;
  // Saved now because s_[1] is overwritten before t is used.
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotate_left(s_[3], 45);
  return result;
}

}  // namespace dalvo
