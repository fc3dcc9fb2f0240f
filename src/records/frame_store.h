// frame_store: the frames of a record a writer can only encode once it has
// seen them all, kept at a constant memory cost.
//
// WFDB's one gain and EDF's physical ranges depend on the largest sample of
// the whole record, which a record handed over block by block reveals only
// at its end. The writers therefore keep the frames here and encode them at
// finish(): the first frames stay in memory; beyond a fixed amount they go
// to an unnamed scratch file in the directory the writer's temporary lies in
// (removed by the system when closed, whatever happens), so that a day-long
// record costs disk, not memory. The extremes of each lead are kept on the
// way in.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace dalvo {

class frame_store {
 public:
  // `target` names the file in errors; `scratch_directory` is where frames
  // beyond memory go.
  frame_store(std::size_t leads, std::string target, std::string scratch_directory);
  frame_store(const frame_store&) = delete;
  frame_store& operator=(const frame_store&) = delete;

  void append(std::span<const double> frames);

  std::size_t lead_count() const { return leads_; }
  std::uint64_t frame_count() const { return values_ / leads_; }
  // The smallest and largest value of lead j (0 for a store with none).
  double min_of(std::size_t lead) const { return min_[lead]; }
  double max_of(std::size_t lead) const { return max_[lead]; }

  // Hands every frame back in order, in chunks of at most `frames_per_chunk`
  // whole frames.
  void read_back(std::size_t frames_per_chunk,
                 const std::function<void(std::span<const double>)>& take) const;

  // Values kept in memory before the scratch file is used.
  static constexpr std::size_t memory_values = 1 << 18;

 private:
  void spill();

  std::size_t leads_;
  std::string target_;
  std::string scratch_directory_;
  std::vector<double> memory_;
  std::vector<double> min_, max_;
  unique_fd scratch_;
  std::uint64_t spilled_values_ = 0;
  std::uint64_t values_ = 0;
};

}  // namespace dalvo
