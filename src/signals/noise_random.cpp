// The noise's streams and the three distributions it needs, each written
// out so that its numbers are the same everywhere.
#include "signals/noise_random.h"

#include <cmath>

namespace dalvo {
namespace {

// Odd constant that spreads stream numbers across the seed space.
constexpr std::uint64_t stream_spread = 0xd1b54a32d192ed03ULL;

}  // namespace

noise_random::noise_random(std::uint64_t seed, std::uint64_t stream)
    : bits_(seed ^ (stream * stream_spread)) {}

std::uint64_t noise_random::next_bits() { return bits_.next(); }

double noise_random::uniform() { return bits_.uniform(); }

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
