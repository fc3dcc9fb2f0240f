// The rhythm model's streams and their two distributions.
#include "signals/rhythm_random.h"

#include <cmath>

namespace dalvo {
namespace {

// Seed and stream are mixed before the state is drawn, so neighbouring
// seeds and streams start far apart.
std::uint64_t seed_word(std::uint64_t seed, rhythm_stream stream) {
  return seed * 0xd1342543de82ef95ULL + static_cast<std::uint64_t>(stream);
}

}  // namespace

rhythm_random::rhythm_random(std::uint64_t seed, rhythm_stream stream)
    : bits_(seed_word(seed, stream)) {}

std::uint64_t rhythm_random::next() { return bits_.next(); }

double rhythm_random::uniform() { return bits_.uniform(); }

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
