// ecg_strip: the signal one generation request brings back, with what is
// known about how it was made. Every writer and the plot take this record.
#pragma once

#include <optional>
#include <vector>

namespace dalvo {

// The four values a controller can set; they travel in MSG_SET_SIGNAL.
struct synthesis_settings {
  double hr = 60.0;    // mean heart rate, bpm
  double lf = 0.1;     // centre of the low-frequency band, Hz
  double hf = 0.25;    // centre of the high-frequency band, Hz
  double ratio = 0.5;  // LF/HF power ratio
};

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
