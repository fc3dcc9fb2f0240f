// heart_rate: R-peak detection on a short strip and the rate it implies.
#include "heart_rate.h"

#include <algorithm>

namespace dalvo {
namespace {

// Finds R peaks as local maxima above a threshold set between the strip's median and its highest
// sample, then derives the rate from the first and last peak. measure_heart_rate relies on
// find_r_peaks for times in ascending order, and gets an empty list for a strip too short or too
// flat.
constexpr double peak_fraction = 0.6;
constexpr double refractory_s = 0.2;
constexpr double flat_range_mv = 0.1;

double median_of(std::span<const float> ecg) {
  std::vector<float> sorted(ecg.begin(), ecg.end());
  auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), mid, sorted.end());
  return *mid;
}

// Offset of the vertex of the parabola through three neighbouring samples,
// in samples from the middle one (within -0.5..0.5 for a true maximum).
double vertex_offset(double left, double mid, double right) {
  // Negative at a peak. For 0.8, 1.0, 0.9 it is -0.3, and the offset is 0.5 * -0.1 / -0.3, about
  // 0.17 samples to the right.
  const double curvature = left - 2.0 * mid + right;
  if (curvature >= 0.0) return 0.0;  // not a strict maximum: keep the sample
  return 0.5 * (left - right) / curvature;
}

bool is_local_maximum(std::span<const float> ecg, std::size_t i) {
  // The uneven comparisons make a flat top count once, at its last sample.
  return ecg[i] >= ecg[i - 1] && ecg[i] > ecg[i + 1];
}

}  // namespace

std::vector<double> find_r_peaks(std::span<const float> ecg, double rate_hz) {
  std::vector<double> times;
  if (ecg.size() < 3 || rate_hz <= 0.0) return times;
  const double baseline = median_of(ecg);
  const double top = *std::max_element(ecg.begin(), ecg.end());
  if (top - baseline < flat_range_mv) return times;
  // With a baseline of 0 and a top of 1.2 mV the threshold is 0.72 mV.
  const double threshold = baseline + peak_fraction * (top - baseline);

  std::vector<std::size_t> peaks;
  // At 256 Hz this is 51 samples, truncated from 51.2.
  const auto refractory = static_cast<std::size_t>(refractory_s * rate_hz);
  for (std::size_t i = 1; i + 1 < ecg.size(); ++i) {
    if (ecg[i] <= threshold || !is_local_maximum(ecg, i)) continue;
    if (!peaks.empty() && i - peaks.back() < refractory) {
      // Within the refractory time the taller maximum wins, and the window then runs from its
      // position.
      if (ecg[i] > ecg[peaks.back()]) peaks.back() = i;
      continue;
    }
    peaks.push_back(i);
  }
  for (std::size_t i : peaks) {
    const double offset = vertex_offset(ecg[i - 1], ecg[i], ecg[i + 1]);
    times.push_back((static_cast<double>(i) + offset) / rate_hz);
  }
  return times;
}

std::optional<heart_rate_estimate> measure_heart_rate(std::span<const float> ecg, double rate_hz) {
  const std::vector<double> times = find_r_peaks(ecg, rate_hz);
  if (times.size() < 2) return std::nullopt;
  const double span_s = times.back() - times.front();
  if (span_s <= 0.0) return std::nullopt;
  const auto intervals = static_cast<double>(times.size() - 1);
  // Peaks at 0.5, 1.3 and 2.1 s give two intervals over 1.6 s, so 75 bpm.
  return heart_rate_estimate{60.0 * intervals / span_s, static_cast<int>(times.size())};
}

}  // namespace dalvo
