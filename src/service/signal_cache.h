// signal_cache: the signals of the most recent distinct settings, kept so a
// request for settings seen lately is answered from memory.
//
// A synthesis run is deterministic: equal settings give an identical signal.
// A controller that cycles through a test sequence of settings would
// otherwise wait for a full synthesis on every request. The cache keeps the
// last `capacity` distinct settings with their samples; a hit makes its entry
// the most recent, and a new entry displaces the least recently used one.
// All room is taken when the cache is made: adding and finding never
// allocate.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "synthesis/ecg_gen.h"

namespace dalvo {

class signal_cache {
 public:
  // Room for `capacity` signals of `length` samples each.
  signal_cache(std::size_t capacity, std::size_t length);

  // The samples kept for `settings` (which become the most recent), or an
  // empty span.
  std::span<const float> find(const ecg_params& settings);
  // Keeps `samples` (exactly `length` of them) for `settings`, as the most
  // recent entry.
  void add(const ecg_params& settings, std::span<const float> samples);

  std::size_t size() const { return used_; }
  std::size_t capacity() const { return settings_.size(); }

 private:
  // Moves the entry at `rank` in the recency order to the front.
  void make_most_recent(std::size_t rank);

  std::size_t length_;
  std::size_t used_ = 0;
  std::vector<ecg_params> settings_;  // by slot
  std::vector<float> samples_;        // slot i at [i * length_, (i + 1) * length_)
  std::vector<std::size_t> order_;    // slots, most recent first; the first used_ count
};

// Equal settings in the sense that matters here: the same run. Doubles are
// compared by their bits, so 0.0 and -0.0 are different settings.
bool same_run(const ecg_params& a, const ecg_params& b);

}  // namespace dalvo
