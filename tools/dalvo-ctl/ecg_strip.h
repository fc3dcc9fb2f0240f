// ecg_strip: the signal one generation request brings back, with what is
// known about how it was made. Every writer and the plot take this record.
#pragma once

#include <optional>
#include <vector>

#include "common/rate_settings.h"

namespace dalvo {

// The four values a controller can set; they travel in MSG_SET_SIGNAL.
using synthesis_settings = rate_settings;

// The service samples at 256 Hz and sends the first 722 samples, in mV.
inline constexpr double service_sample_rate_hz = 256.0;
inline constexpr int service_signal_samples = 722;

struct ecg_strip {
  std::vector<float> samples;  // mV
  double rate_hz = service_sample_rate_hz;
  // The settings this controller sent before generating, if it sent any;
  // otherwise whatever the service had in force, which it does not report.
  std::optional<synthesis_settings> settings;

  double duration_s() const { return static_cast<double>(samples.size()) / rate_hz; }
};

}  // namespace dalvo
