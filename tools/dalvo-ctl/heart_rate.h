// heart_rate: the heart rate of a short ECG strip, measured from its R peaks.
//
// The controller receives only 722 samples (about 2.8 s at 256 Hz), so the
// measurement rests on two or three beats: it finds the R peaks, places each
// one between samples by a parabola through its top three samples, and
// divides the number of RR intervals by the time they span. With fewer than
// two R peaks in the strip (below about 43 bpm two are not guaranteed, below
// about 21 bpm there is at most one) there is nothing to measure.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace dalvo {

struct heart_rate_estimate {
  double bpm = 0.0;  // beats per minute over the RR intervals of the strip
  int peaks = 0;     // R peaks it rests on (at least two)
};

// Times of the R peaks in seconds from the first sample, in order. A peak is
// a local maximum above 60 % of the way from the strip's median (its
// baseline) to its highest sample; of two candidates closer than 200 ms (the
// shortest RR interval at 200 bpm, with room for variability, is longer) only
// the higher one counts. A flat strip (range under 0.1 mV) has no peaks.
std::vector<double> find_r_peaks(std::span<const float> ecg, double rate_hz);

// The mean heart rate over the R peaks of the strip, or nothing when it holds
// fewer than two.
std::optional<heart_rate_estimate> measure_heart_rate(std::span<const float> ecg, double rate_hz);

}  // namespace dalvo
