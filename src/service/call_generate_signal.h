// call_generate_signal: one synthesis run turned into the single-precision
// signal the service streams, and the synthesis port the main loop uses.
//
// A run is deterministic: equal parameters give an identical signal. So the
// signals of the last 64 distinct settings are kept, and a generation request
// for one of them is answered from memory instead of running the synthesis
// again; the answer is the same, only much sooner. The service also runs the
// start-up settings ahead of any request (prepare), in the time its receiver
// spends draining the input pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "service/command_handling.h"
#include "service/signal_cache.h"
#include "synthesis/ecg_gen.h"

namespace dalvo {

// Runs one synthesis with g's parameters and stores its first
// min(out.size(), produced) samples, rounded to single precision, in `out`.
// Returns how many were stored.
std::int32_t call_generate_signal(ecg_gen& g, std::span<float> out);

class ecg_synthesis final : public synthesis_port {
 public:
  // The distinct settings whose signals are kept.
  static constexpr std::size_t kept_signals = 64;

  ecg_synthesis();

  bool set_param(const rate_settings& settings) override;
  int generate(std::span<float> out) override;
  // Runs the current settings now, unless their signal is kept already, so
  // that the next request for them is answered from memory.
  void prepare();

  // How many requests were answered from memory (for tests).
  int reused() const { return reused_; }

 private:
  ecg_gen gen_;
  signal_cache kept_;
  int reused_ = 0;
};

}  // namespace dalvo
