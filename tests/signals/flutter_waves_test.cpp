// Atrial flutter measured on the heart's output: the F waves' rate in the
// spectrum of the stretches where the ventricles are quiet, the conduction
// ratio from the R peaks against that rate, the sawtooth's polarity, the
// leads that see it best, no P waves, and its rhythm label.
#include "signals/flutter_waves.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "heart_measures.h"

namespace dalvo {
namespace {

using testing_heart::leads_record;
using testing_heart::settings_of;

struct flutter_case {
  double flutter_bpm;
  const char* conduction;
  int ratio;  // 0: variable
};

void PrintTo(const flutter_case& c, std::ostream* os) {
  *os << c.flutter_bpm << "/min " << c.conduction;
}

class Flutter : public testing::TestWithParam<flutter_case> {};

// The intervals and quiet stretches of a record that is sinus for 2 s, then
// flutter: only intervals wholly in flutter, the F waves fully faded in, and
// only the stretches that hold a whole F wave (at 2:1 there are none: the
// F waves there sit on the QRS and the T).
struct flutter_view {
  std::vector<double> rr;   // s, each interval between two flutter beats
  std::vector<bool> quiet;  // per sample: from a T_off to the next QRS_on
  std::set<std::int64_t> flutter_beats;
};

flutter_view view_of(const leads_record& r, double flutter_bpm) {
  const auto period = static_cast<std::int64_t>(60.0 / flutter_bpm * r.rate);
  flutter_view v;
  const auto& changes = r.record.rhythm;
  EXPECT_EQ(r.rhythm_labels(), (std::vector<std::string>{"N", "AFL"}));
  if (changes.size() < 2) return v;
  const std::int64_t onset = changes[1].sample;
  const auto beats = r.beats();
  v.quiet.assign(r.lead.begin()->second.size(), false);
  std::int64_t last_r = -1;
  for (const auto& [n, b] : beats) {
    if (!b.count(wave::r) || b.at(wave::r) <= onset) continue;
    v.flutter_beats.insert(n);
    if (last_r >= 0) v.rr.push_back(r.seconds(b.at(wave::r) - last_r));
    last_r = b.at(wave::r);
    if (!beats.count(n + 1) || !b.count(wave::t_off)) continue;
    const auto& next = beats.at(n + 1);
    if (!next.count(wave::qrs_on) || b.at(wave::t_off) < onset + r.rate) continue;
    if (next.at(wave::qrs_on) - b.at(wave::t_off) <= period) continue;
    for (std::int64_t k = b.at(wave::t_off) + 1; k < next.at(wave::qrs_on); ++k)
      v.quiet[static_cast<std::size_t>(k)] = true;
  }
  return v;
}

// The root mean square of a lead over the quiet stretches.
double quiet_rms(const leads_record& r, const flutter_view& v, const std::string& name) {
  double sum = 0.0;
  double n = 0.0;
  for (std::size_t k = 0; k < v.quiet.size(); ++k) {
    if (!v.quiet[k]) continue;
    sum += r.lead.at(name)[k] * r.lead.at(name)[k];
    n += 1.0;
  }
  return std::sqrt(sum / n);
}

// The share of steps that fall in a lead over the quiet stretches.
double falling_share(const leads_record& r, const flutter_view& v, const std::string& name) {
  double falling = 0.0, steps = 0.0;
  const std::vector<double>& x = r.lead.at(name);
  for (std::size_t k = 1; k < v.quiet.size(); ++k) {
    if (!v.quiet[k] || !v.quiet[k - 1]) continue;
    steps += 1.0;
    if (x[k] < x[k - 1]) falling += 1.0;
  }
  return falling / steps;
}

TEST_P(Flutter, BeatsInStepWithSawtoothWavesAtTheRateAsked) {
  const flutter_case c = GetParam();
  const leads_record r(settings_of({{"leads", "12"},
                                    {"rate", "500"},
                                    {"rhythm", "sinus:2,afl:24"},
                                    {"flutter_rate", std::to_string(c.flutter_bpm)},
                                    {"flutter_conduction", c.conduction}}));
  const flutter_view v = view_of(r, c.flutter_bpm);
  ASSERT_GT(v.rr.size(), 20u);
  // No P waves in flutter: each flutter beat starts at its QRS.
  for (const auto& [n, b] : r.beats()) {
    if (v.flutter_beats.count(n)) {
      EXPECT_FALSE(b.count(wave::p_on)) << "beat " << n;
    }
  }
  const bool stretches = c.ratio != 2;
  const std::size_t quiet_samples =
      static_cast<std::size_t>(std::count(v.quiet.begin(), v.quiet.end(), true));
  EXPECT_EQ(quiet_samples > 1000u, stretches) << quiet_samples;

  // The F waves, alone between the ventricles' waves: their strongest
  // frequency in lead II is the rate asked. At 2:1 the lead's strongest
  // frequency in flutter, F waves and QRS together.
  std::vector<bool> in_flutter(v.quiet.size(), false);
  const auto begin = static_cast<std::size_t>(r.record.rhythm.back().sample + r.rate);
  std::fill(in_flutter.begin() + static_cast<std::ptrdiff_t>(begin), in_flutter.end(), true);
  const double hz = testing_heart::strongest_frequency(
      r.lead.at("II"), stretches ? v.quiet : in_flutter, r.rate, 3.9, 6.1, 0.01);
  EXPECT_NEAR(hz, c.flutter_bpm / 60.0, 0.03);

  // Every interval is a whole number of F waves: the conduction ratio.
  std::map<int, int> ratios;
  for (const double rr : v.rr) {
    const double waves = rr * hz;
    const int whole = static_cast<int>(std::lround(waves));
    EXPECT_NEAR(waves, whole, 0.1) << rr << " s";
    ++ratios[whole];
  }
  if (c.ratio != 0) {
    EXPECT_EQ(ratios.size(), 1u);
    EXPECT_EQ(ratios.begin()->first, c.ratio);
  } else {
    EXPECT_EQ(ratios.begin()->first, 2);
    EXPECT_EQ(ratios.rbegin()->first, 4);
    EXPECT_EQ(ratios.size(), 3u);
    const double share_2 = ratios[2] / static_cast<double>(v.rr.size());
    EXPECT_GT(share_2, 0.3);
    EXPECT_LT(share_2, 0.7);
  }
  if (!stretches) return;

  // The negative sawtooth of the inferior leads: a slow fall, a fast rise;
  // V1 upside down.
  EXPECT_GT(falling_share(r, v, "II"), 0.6);
  EXPECT_LT(falling_share(r, v, "V1"), 0.4);

  // Largest in the inferior leads among the limb leads, and larger in V1
  // than in the lateral chest leads.
  std::map<std::string, double> rms;
  for (const auto& [name, x] : r.lead) rms[name] = quiet_rms(r, v, name);
  EXPECT_GT(rms["II"], 0.08);
  for (const char* inferior : {"II", "III", "aVF"}) {
    for (const char* other : {"I", "aVL", "aVR"}) EXPECT_GT(rms[inferior], rms[other]) << inferior;
  }
  for (const char* lateral : {"V4", "V5", "V6"}) EXPECT_GT(rms["V1"], rms[lateral]) << lateral;
}

INSTANTIATE_TEST_SUITE_P(RatesAndConduction, Flutter,
                         testing::Values(flutter_case{300, "2:1", 2}, flutter_case{360, "2:1", 2},
                                         flutter_case{250, "3:1", 3}, flutter_case{360, "3:1", 3},
                                         flutter_case{240, "4:1", 4}, flutter_case{350, "4:1", 4},
                                         flutter_case{300, "variable", 0}));

// The waves fade in from nothing at the start of flutter and out after its
// last beat, so the sinus P waves before and after are clean.
TEST(Flutter, FadesInAndOutAroundItsEpisode) {
  const leads_record r(
      settings_of({{"leads", "II"}, {"rate", "500"}, {"rhythm", "sinus:4,afl:6,sinus:6"}}));
  ASSERT_EQ(r.rhythm_labels(), (std::vector<std::string>{"N", "AFL", "N"}));
  const std::int64_t onset = r.record.rhythm[1].sample;
  const std::int64_t end = r.record.rhythm[2].sample;
  for (const auto& [n, b] : r.beats()) {
    if (!b.count(wave::p_on)) continue;
    const bool before = b.at(wave::p_off) < onset;
    const bool after = b.at(wave::p_on) > end + static_cast<std::int64_t>(0.4 * r.rate);
    if (!before && !after) {
      ADD_FAILURE() << "beat " << n << " has a P wave in flutter";
      continue;
    }
    // The sinus P waves are those of the heart without flutter.
    EXPECT_NEAR(r.at("II", b.at(wave::p_on)), 0.0, 0.01) << "beat " << n;
  }
}

}  // namespace
}  // namespace dalvo
