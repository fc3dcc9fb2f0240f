// heart_measures: how the rhythm tests of the heart read its output.
//
// A record of the heart in several leads as one vector per lead, its beats'
// fiducials by kind, and the few measurements taken on the signal itself:
// where the activity around a sample falls quiet in every lead, a wave's
// area, and the strength of one frequency in a stretch of a lead.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "signals/synthesize_record.h"

namespace dalvo::testing_heart {

using setting_list = std::vector<std::pair<const char*, std::string>>;

inline synth_settings settings_of(const setting_list& values) {
  synth_settings s;
  for (const auto& [name, value] : values) {
    if (auto error = set_setting(s, name, value)) ADD_FAILURE() << *error;
  }
  return s;
}

struct leads_record {
  synth_record record;
  std::map<std::string, std::vector<double>> lead;
  double rate = 500.0;

  explicit leads_record(const synth_settings& s)
      : record(synthesize_record(s, ground_truth::compute)), rate(record.rate) {
    const std::size_t n = record.lead_count();
    const std::span<const double> x = record.samples();
    for (std::size_t j = 0; j < n; ++j) {
      // The classic model's one lead has no name.
      std::vector<double>& v = lead[record.leads.empty() ? "ECG" : record.leads[j]];
      for (std::size_t k = j; k < x.size(); k += n) v.push_back(x[k]);
    }
  }
  // The fiducials of each beat, by kind.
  std::map<std::int64_t, std::map<wave, std::int64_t>> beats() const {
    std::map<std::int64_t, std::map<wave, std::int64_t>> out;
    for (const fiducial& f : record.fiducials) out[f.beat][f.kind] = f.sample;
    return out;
  }
  std::map<std::int64_t, beat_type> types() const {
    std::map<std::int64_t, beat_type> out;
    for (const fiducial& f : record.fiducials) out[f.beat] = f.type;
    return out;
  }
  double ms(std::int64_t samples) const { return 1000.0 * static_cast<double>(samples) / rate; }
  double seconds(std::int64_t samples) const { return static_cast<double>(samples) / rate; }
  double at(const std::string& name, std::int64_t k) const {
    return lead.at(name)[static_cast<std::size_t>(k)];
  }

  // The largest |value| over all leads at sample k.
  double largest_at(std::int64_t k) const {
    double m = 0.0;
    for (const auto& [name, v] : lead) m = std::max(m, std::fabs(v[static_cast<std::size_t>(k)]));
    return m;
  }
  // Walks from sample k by `step` while some lead is above `eps`: the first
  // sample where every lead is isoelectric.
  std::int64_t walk_to_quiet(std::int64_t k, int step, double eps) const {
    const auto n = static_cast<std::int64_t>(lead.begin()->second.size());
    while (k > 0 && k < n - 1 && largest_at(k) > eps) k += step;
    return k;
  }
  // The sum of a lead over samples [from, to].
  double area(const std::string& name, std::int64_t from, std::int64_t to) const {
    double sum = 0.0;
    for (std::int64_t k = from; k <= to; ++k) sum += at(name, k);
    return sum;
  }
  // The rhythm change labels in order.
  std::vector<std::string> rhythm_labels() const {
    std::vector<std::string> out;
    for (const rhythm_change& c : record.rhythm) out.push_back(c.rhythm);
    return out;
  }
  // The label of the rhythm in force at sample k.
  std::string rhythm_at(std::int64_t k) const {
    std::string in_force;
    for (const rhythm_change& c : record.rhythm)
      if (c.sample <= k) in_force = c.rhythm;
    return in_force;
  }
};

// The power of `x` at `hz` (samples at `rate` a second), the values where
// `keep` is false counted as zero.
inline double power_at(const std::vector<double>& x, const std::vector<bool>& keep, double rate,
                       double hz) {
  double re = 0.0, im = 0.0;
  const double w = 2.0 * 3.141592653589793 * hz / rate;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (!keep[k]) continue;
    re += x[k] * std::cos(w * static_cast<double>(k));
    im += x[k] * std::sin(w * static_cast<double>(k));
  }
  return re * re + im * im;
}

// The frequency of the strongest component between lo and hi Hz, to `step` Hz.
inline double strongest_frequency(const std::vector<double>& x, const std::vector<bool>& keep,
                                  double rate, double lo, double hi, double step) {
  double best = lo, best_power = -1.0;
  for (double hz = lo; hz <= hi; hz += step) {
    const double p = power_at(x, keep, rate, hz);
    if (p > best_power) {
      best_power = p;
      best = hz;
    }
  }
  return best;
}

}  // namespace dalvo::testing_heart
