// rhythm_measures: what the rhythm tests measure on a stream's output.
//
// Everything here reads only samples and fiducials, the way a user's
// analysis would: beat times from the R fiducials, widths from the Q and S
// fiducials, wave polarity from the signal at a fiducial.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

#include "signals/annotation.h"
#include "signals/signal_stream.h"

namespace dalvo::testing_rhythm {

struct measured_record {
  std::vector<double> samples;
  std::vector<fiducial> fiducials;
  std::vector<rhythm_change> rhythm;
  double rate = 256.0;
};

inline measured_record run_stream(const stream_settings& settings, double seconds) {
  signal_stream stream(settings);
  stream_block block;
  stream.next(static_cast<std::size_t>(std::lround(seconds * settings.rate)), block);
  return {std::move(block.samples), std::move(block.fiducials), std::move(block.rhythm),
          static_cast<double>(settings.rate)};
}

// One beat's fiducials, by wave; -1 where the beat has none.
struct beat_marks {
  std::int64_t sample[wave_count] = {-1, -1, -1, -1, -1};
  beat_type type = beat_type::normal;
  bool has(wave w) const { return sample[static_cast<int>(w)] >= 0; }
  std::int64_t at(wave w) const { return sample[static_cast<int>(w)]; }
};

inline std::map<std::int64_t, beat_marks> beats_of(const measured_record& r) {
  std::map<std::int64_t, beat_marks> beats;
  for (const fiducial& f : r.fiducials) {
    beat_marks& b = beats[f.beat];
    b.sample[static_cast<int>(f.kind)] = f.sample;
    b.type = f.type;
  }
  return beats;
}

// Beat numbers with an R, in order, and the R-to-R interval ending at each (s).
struct rr_list {
  std::vector<std::int64_t> beat;
  std::vector<double> rr;
  std::vector<beat_type> type;
};

inline rr_list intervals_of(const measured_record& r) {
  rr_list out;
  std::int64_t last = -1;
  for (const auto& [n, b] : beats_of(r)) {
    if (!b.has(wave::r)) continue;
    if (last >= 0) {
      out.beat.push_back(n);
      out.rr.push_back(static_cast<double>(b.at(wave::r) - last) / r.rate);
      out.type.push_back(b.type);
    }
    last = b.at(wave::r);
  }
  return out;
}

inline double mean_of(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

inline double coefficient_of_variation(const std::vector<double>& v) {
  const double m = mean_of(v);
  double ss = 0.0;
  for (const double x : v) ss += (x - m) * (x - m);
  return std::sqrt(ss / static_cast<double>(v.size() - 1)) / m;
}

inline double median_of(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The largest step between neighbouring samples in [from, to).
inline double largest_step(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double m = 0.0;
  for (std::size_t k = std::max<std::size_t>(from, 1); k < std::min(to, x.size()); ++k) {
    m = std::max(m, std::fabs(x[k] - x[k - 1]));
  }
  return m;
}

}  // namespace dalvo::testing_rhythm
