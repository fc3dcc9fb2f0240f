// One run, its conversion to floats, and the answers from memory.
#include "service/call_generate_signal.h"

#include <algorithm>

namespace dalvo {

std::int32_t call_generate_signal(ecg_gen& g, std::span<float> out) {
  ecg_signal s = generate_signal(g);
  std::span<const double> samples = s.view();
  const std::size_t k = std::min<std::uint64_t>(samples.size(), out.size());
  for (std::size_t i = 0; i < k; ++i) out[i] = static_cast<float>(samples[i]);
  return static_cast<std::int32_t>(k);
}

ecg_synthesis::ecg_synthesis() : kept_(kept_signals, static_cast<std::size_t>(signal_len)) {}

bool ecg_synthesis::set_param(const rate_settings& settings) {
  return ecg_set_param(gen_, settings);
}

int ecg_synthesis::generate(std::span<float> out) {
  if (out.size() != static_cast<std::size_t>(signal_len)) return call_generate_signal(gen_, out);
  if (std::span<const float> kept = kept_.find(gen_.params); !kept.empty()) {
    std::copy(kept.begin(), kept.end(), out.begin());
    ++reused_;
    return signal_len;
  }
  const std::int32_t k = call_generate_signal(gen_, out);
  // A run too short to fill the signal is reported as such, and not kept.
  if (k == signal_len) kept_.add(gen_.params, out);
  return k;
}

void ecg_synthesis::prepare() {
  if (!kept_.find(gen_.params).empty()) return;
  float fresh[signal_len];
  if (call_generate_signal(gen_, fresh) == signal_len) kept_.add(gen_.params, fresh);
}

}  // namespace dalvo
