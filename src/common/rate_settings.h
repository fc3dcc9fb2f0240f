// rate_settings: the four values a controller sets.
//
// The mean heart rate and the heart-rate variability spectrum (the centres
// of its low- and high-frequency bands and the ratio of their powers). One
// record for all who handle them: MSG_SET_SIGNAL carries it, the engine
// accepts it, the service logs it and the tools send and describe it. It is
// a plain record (it lives in the message record's union); the values the
// service starts with are start_up_rates.
#pragma once

namespace dalvo {

struct rate_settings {
  double hr;     // mean heart rate, beats per minute
  double lf;     // centre of the low-frequency band, Hz
  double hf;     // centre of the high-frequency band, Hz
  double ratio;  // LF to HF power ratio

  friend bool operator==(const rate_settings&, const rate_settings&) = default;
};

inline constexpr rate_settings start_up_rates{60.0, 0.1, 0.25, 0.5};

}  // namespace dalvo
