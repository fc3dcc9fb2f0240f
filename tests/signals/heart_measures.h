// heart_measures: what the tests of the heart in several leads measure on
// its output.
//
// A record is synthesised as a user would ask for it (settings by name) and
// read back as one vector per lead with the ground truth grouped by beat;
// the measures read only samples and fiducials: where the leads fall quiet
// around a wave, the deflections inside a QRS, a wave's area.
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

// A record as the tests read it: one vector per lead, by name.
struct leads_record {
  synth_record record;
  std::map<std::string, std::vector<double>> lead;
  double rate = 500.0;

  explicit leads_record(const synth_settings& s)
      : record(synthesize_record(s, ground_truth::compute)), rate(record.rate) {
    const std::size_t n = record.lead_count();
    const std::span<const double> x = record.samples();
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<double>& v = lead[record.leads[j]];
      for (std::size_t k = j; k < x.size(); k += n) v.push_back(x[k]);
    }
  }
  // The fiducials of each beat, by kind.
  std::map<std::int64_t, beat_fiducials> beats() const {
    std::map<std::int64_t, beat_fiducials> out;
    for (const fiducial& f : record.fiducials) out[f.beat][f.kind] = f.sample;
    return out;
  }
  double ms(std::int64_t samples) const { return 1000.0 * static_cast<double>(samples) / rate; }
  std::int64_t samples_in(double ms) const { return std::llround(ms * rate / 1000.0); }
  double at(const std::string& name, std::int64_t k) const {
    return lead.at(name)[static_cast<std::size_t>(k)];
  }
};

// Whole beats only: those with every boundary inside the record.
inline bool whole(const beat_fiducials& b) { return b.count(wave::p_on) && b.count(wave::t_off); }

// The largest |value| over all leads at sample k.
inline double largest_at(const leads_record& r, std::int64_t k) {
  double m = 0.0;
  for (const auto& [name, v] : r.lead) m = std::max(m, std::fabs(v[static_cast<std::size_t>(k)]));
  return m;
}

// Walks from sample k by `step` while some lead is above `eps`: the first
// sample where every lead is isoelectric.
inline std::int64_t walk_to_quiet(const leads_record& r, std::int64_t k, int step, double eps) {
  const auto n = static_cast<std::int64_t>(r.lead.begin()->second.size());
  while (k > 0 && k < n - 1 && largest_at(r, k) > eps) k += step;
  return k;
}

// The sum of a lead's samples from `from` to `to` inclusive.
inline double area_of(const leads_record& r, const std::string& name, std::int64_t from,
                      std::int64_t to) {
  double sum = 0.0;
  for (std::int64_t k = from; k <= to; ++k) sum += r.at(name, k);
  return sum;
}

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

}  // namespace dalvo::testing_heart
