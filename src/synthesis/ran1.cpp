// The shuffled minimal-standard uniform generator behind every random phase
// and noise draw of a run.
#include "synthesis/ran1.h"

namespace dalvo {
namespace {

constexpr std::int64_t multiplier = 16807;
constexpr std::int64_t modulus = 2147483647;     // 2^31 - 1
constexpr std::int64_t split_quotient = 127773;  // modulus / multiplier
constexpr std::int64_t split_remainder = 2836;   // modulus % multiplier
constexpr int table_size = 32;
constexpr int warm_up_steps = 8;
constexpr std::int64_t index_divisor = 1 + (modulus - 1) / table_size;  // 2^26
constexpr double scale = 4.656612875245797e-10;                         // 1 / modulus
constexpr double clamp_threshold = 0.99999988;

// s <- multiplier * s mod modulus, split so that no product leaves the
// 32-bit signed range.
void advance(std::int64_t& s) {
  const std::int64_t k = s / split_quotient;
  s = multiplier * (s - k * split_quotient) - split_remainder * k;
  if (s < 0) s += modulus;
}

void refill_table(std::int64_t& s, ran1_state& state) {
  s = s < 0 ? -s : 1;
  for (int j = table_size + warm_up_steps - 1; j >= 0; --j) {
    advance(s);
    if (j < table_size) state.iv[j] = s;
  }
  state.iy = state.iv[0];
}

}  // namespace

float ran1(std::int64_t& seed, ran1_state& state) {
  if (seed <= 0 || state.iy == 0) refill_table(seed, state);
  advance(seed);
  const auto j = static_cast<int>(state.iy / index_divisor);
  state.iy = state.iv[j];
  state.iv[j] = seed;
  const auto t = static_cast<float>(static_cast<double>(state.iy) * scale);
  // Rounding to single precision can reach 1.0; callers rely on never seeing it.
  return static_cast<double>(t) > clamp_threshold ? ran1_max : t;
}

}  // namespace dalvo
