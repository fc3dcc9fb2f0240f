// The recency order of the signal cache.
#include "service/signal_cache.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>

namespace dalvo {
namespace {

// Bits rather than ==, so that a NaN setting matches the same NaN again.
bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

bool same_run(const ecg_params& a, const ecg_params& b) {
  return a.N == b.N && a.sfecg == b.sfecg && a.sf == b.sf && same_bits(a.hrmean, b.hrmean) &&
         same_bits(a.hrstd, b.hrstd) && same_bits(a.flo, b.flo) && same_bits(a.fhi, b.fhi) &&
         same_bits(a.flostd, b.flostd) && same_bits(a.fhistd, b.fhistd) &&
         same_bits(a.lfhfratio, b.lfhfratio) && a.mstate == b.mstate &&
         same_bits(a.xinitial, b.xinitial) && same_bits(a.yinitial, b.yinitial) &&
         same_bits(a.zinitial, b.zinitial) && a.seed == b.seed && same_bits(a.Anoise, b.Anoise);
}

signal_cache::signal_cache(std::size_t capacity, std::size_t length)
    : length_(length), settings_(capacity), samples_(capacity * length), order_(capacity) {
  // From here on order_ is only rotated, so it stays a permutation: each slot appears once, the
  // free ones from rank used_ on.
  std::iota(order_.begin(), order_.end(), std::size_t{0});
}

// The span points into samples_, so a later add() that reuses the slot overwrites what it shows.
std::span<const float> signal_cache::find(const ecg_params& settings) {
  for (std::size_t rank = 0; rank < used_; ++rank) {
    const std::size_t slot = order_[rank];
    if (!same_run(settings_[slot], settings)) continue;
    make_most_recent(rank);
    return {samples_.data() + slot * length_, length_};
  }
  return {};
}

void signal_cache::add(const ecg_params& settings, std::span<const float> samples) {
  // With no slots, capacity() - 1 below would wrap round; a longer signal would run into the next
  // slot.
  if (capacity() == 0 || samples.size() != length_) return;
  // The slot of the same settings if kept already, else a free one, else the
  // least recently used.
  std::size_t rank = used_ < capacity() ? used_ : capacity() - 1;
  for (std::size_t r = 0; r < used_; ++r) {
    if (same_run(settings_[order_[r]], settings)) rank = r;
  }
  // Only taking a free slot raises the count; when full, rank is at most used_ - 1.
  if (rank == used_) ++used_;
  const std::size_t slot = order_[rank];
  settings_[slot] = settings;
  std::copy(samples.begin(), samples.end(),
            samples_.begin() + static_cast<std::ptrdiff_t>(slot * length_));
  make_most_recent(rank);
}

void signal_cache::make_most_recent(std::size_t rank) {
  const auto at = order_.begin() + static_cast<std::ptrdiff_t>(rank);
  // Ranks before this one move back by one, later ones stay: {2, 0, 1} with rank 2 becomes {1, 2,
  // 0}. No samples move.
  std::rotate(order_.begin(), at, at + 1);
}

}  // namespace dalvo
