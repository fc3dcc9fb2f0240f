// One run, its conversion to floats, and the reuse of an identical run.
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

bool ecg_synthesis::set_param(double hrmean, double flo, double fhi, double lfhfratio) {
  return ecg_set_param(gen_, hrmean, flo, fhi, lfhfratio);
}

int ecg_synthesis::generate(std::span<float> out) {
  if (last_params_ == gen_.params && last_samples_.size() == out.size()) {
    std::copy(last_samples_.begin(), last_samples_.end(), out.begin());
    ++reused_;
    return static_cast<int>(out.size());
  }
  const std::int32_t k = call_generate_signal(gen_, out);
  if (static_cast<std::size_t>(k) == out.size()) {
    last_params_ = gen_.params;
    last_samples_.assign(out.begin(), out.end());
  } else {
    last_params_.reset();
  }
  return k;
}

}  // namespace dalvo
