// heart_measures: how the rhythm and conduction tests of the heart read its
// output.
//
// A record of the heart in several leads as one vector per lead, its beats'
// fiducials by kind, and the few measurements taken on the signal itself:
// where the activity around a sample falls quiet in every lead, a wave's
// area, the deflections inside a QRS, how long a lead stays beyond a level,
// and the strength of one frequency in a stretch of a lead.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "signals/synth_settings.h"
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

using beat_fiducials = std::map<wave, std::int64_t>;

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
  std::map<std::int64_t, beat_fiducials> beats() const {
    std::map<std::int64_t, beat_fiducials> out;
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
  std::int64_t samples_in(double ms) const { return std::llround(ms * rate / 1000.0); }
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

// Whole beats only: those with every boundary inside the record.
inline bool whole(const beat_fiducials& b) { return b.count(wave::p_on) && b.count(wave::t_off); }

// The local extremes of a lead inside [from, to] that stand out by at least
// `least` mV from the level before them (the last extreme, or 0): the
// deflections a reader names r, S, R', ... in order.
struct deflection {
  std::int64_t sample;
  double value;
};
inline std::vector<deflection> deflections_of(const leads_record& r, const std::string& name,
                                              std::int64_t from, std::int64_t to, double least) {
  std::vector<deflection> out;
  double last = 0.0;
  for (std::int64_t k = from + 1; k < to; ++k) {
    const double before = r.at(name, k - 1), v = r.at(name, k), after = r.at(name, k + 1);
    const bool peak = v > before && v >= after, trough = v < before && v <= after;
    if ((peak || trough) && std::fabs(v - last) >= least) {
      out.push_back({k, v});
      last = v;
    }
  }
  return out;
}

// How long (ms) a lead stays beyond `level` (below it when level < 0, above
// it otherwise) inside [from, to], in its longest stretch.
inline double longest_beyond(const leads_record& r, const std::string& name, std::int64_t from,
                             std::int64_t to, double level) {
  std::int64_t best = 0, run = 0;
  for (std::int64_t k = from; k <= to; ++k) {
    const double v = r.at(name, k);
    run = (level < 0.0 ? v < level : v > level) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return r.ms(best);
}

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
