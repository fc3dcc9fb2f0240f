// call_generate_signal: one synthesis run turned into the single-precision
// signal the service streams, and the synthesis port the main loop uses.
//
// A run is deterministic: equal parameters give an identical signal. So a
// generation request whose parameters equal those of the last successful one
// reuses that run's samples instead of running the synthesis again; the
// answer is the same, only much sooner.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "service/command_handling.h"
#include "synthesis/ecg_gen.h"

namespace dalvo {

// Runs one synthesis with g's parameters and stores its first
// min(out.size(), produced) samples, rounded to single precision, in `out`.
// Returns how many were stored.
std::int32_t call_generate_signal(ecg_gen& g, std::span<float> out);

class ecg_synthesis final : public synthesis_port {
 public:
  bool set_param(double hrmean, double flo, double fhi, double lfhfratio) override;
  int generate(std::span<float> out) override;

  // How many requests were answered from the last run (for tests).
  int reused() const { return reused_; }

 private:
  ecg_gen gen_;
  std::optional<ecg_params> last_params_;  // of the last run that filled a whole buffer
  std::vector<float> last_samples_;
  int reused_ = 0;
};

}  // namespace dalvo
