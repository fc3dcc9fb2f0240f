// The heart in several leads, measured on its output: intervals from the
// boundaries and on the signal, the limb relations, the axis, the R-wave
// progression, ectopic beats and fibrillation, and the rules on settings.
#include "signals/heart_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "heart_measures.h"
#include "signals/synthesize_record.h"

namespace dalvo {
namespace {

using namespace testing_heart;

struct rate_case {
  double bpm;
};
void PrintTo(const rate_case& c, std::ostream* os) { *os << c.bpm << " bpm"; }

class HeartAtRate : public testing::TestWithParam<rate_case> {};

// PR, P, QRS and QT from the boundaries lie in the normal adult ranges at
// every rate, QT following Fridericia's law; the record starts in diastole
// with the P_on of beat 1.
TEST_P(HeartAtRate, KeepsNormalIntervalsInItsBoundaries) {
  const double bpm = GetParam().bpm;
  const leads_record r(settings_of(
      {{"leads", "12"}, {"rate", "500"}, {"duration", "10"}, {"hr", std::to_string(bpm)}}));
  ASSERT_FALSE(r.record.fiducials.empty());
  EXPECT_EQ(r.record.fiducials.front().kind, wave::p_on);
  EXPECT_EQ(r.record.fiducials.front().beat, 1);
  EXPECT_GT(r.record.fiducials.front().sample, 0);
  const double rr = 60.0 / bpm;
  int measured = 0;
  for (const auto& [beat, b] : r.beats()) {
    if (!whole(b)) continue;
    ++measured;
    const double pr = r.ms(b.at(wave::qrs_on) - b.at(wave::p_on));
    const double p = r.ms(b.at(wave::p_off) - b.at(wave::p_on));
    const double qrs = r.ms(b.at(wave::qrs_off) - b.at(wave::qrs_on));
    const double qt = r.ms(b.at(wave::t_off) - b.at(wave::qrs_on));
    EXPECT_GE(pr, 120.0) << "beat " << beat;
    EXPECT_LE(pr, 200.0) << "beat " << beat;
    EXPECT_GE(p, 60.0) << "beat " << beat;
    EXPECT_LT(p, 120.0) << "beat " << beat;
    EXPECT_GE(qrs, 80.0) << "beat " << beat;
    EXPECT_LE(qrs, 100.0) << "beat " << beat;
    const double qtc = qt / std::cbrt(rr);
    EXPECT_GE(qtc, 370.0) << "beat " << beat;
    EXPECT_LE(qtc, 430.0) << "beat " << beat;
    EXPECT_LT(qt, 1000.0 * rr) << "beat " << beat;
    // Each beat in order: P, PR segment, QRS, ST segment, T.
    EXPECT_LT(b.at(wave::p_off), b.at(wave::qrs_on));
    EXPECT_LT(b.at(wave::qrs_off), b.at(wave::t_on));
    EXPECT_LT(b.at(wave::t_on), b.at(wave::t));
    EXPECT_LT(b.at(wave::t), b.at(wave::t_off));
  }
  EXPECT_GE(measured, static_cast<int>(10.0 / rr) - 2);
}

// On the signal (all twelve leads together, as a global measurement takes
// them) the waves begin and end where the boundaries say, within 6 ms (the
// slow T wave within 16 ms at its onset and 10 ms at its end), and
// lead II lies within 0.03 mV of the isoelectric level at every boundary.
// At 150 and 180 bpm the next P rides on the T wave, so there only the QRS
// is measured, and the ground truth shows the overlap.
TEST_P(HeartAtRate, BeginsAndEndsItsWavesWhereTheBoundariesSay) {
  const double bpm = GetParam().bpm;
  const leads_record r(settings_of(
      {{"leads", "12"}, {"rate", "500"}, {"duration", "10"}, {"hr", std::to_string(bpm)}}));
  const double eps = 0.002;
  const bool overlapping = bpm >= 150.0;
  const auto beats = r.beats();
  for (const auto& [beat, b] : beats) {
    if (!whole(b)) continue;
    const std::int64_t qrs_on = r.walk_to_quiet(b.at(wave::r), -1, eps);
    const std::int64_t qrs_off = r.walk_to_quiet(b.at(wave::r), +1, eps);
    EXPECT_LE(std::fabs(r.ms(qrs_on - b.at(wave::qrs_on))), 6.0) << "beat " << beat;
    EXPECT_LE(std::fabs(r.ms(qrs_off - b.at(wave::qrs_off))), 6.0) << "beat " << beat;
    if (overlapping) {
      if (beats.count(beat + 1) && beats.at(beat + 1).count(wave::p_on)) {
        EXPECT_LT(beats.at(beat + 1).at(wave::p_on), b.at(wave::t_off)) << "beat " << beat;
      }
      continue;
    }
    const std::int64_t p_on = r.walk_to_quiet(b.at(wave::p), -1, eps);
    const std::int64_t p_off = r.walk_to_quiet(b.at(wave::p), +1, eps);
    const std::int64_t t_on = r.walk_to_quiet(b.at(wave::t), -1, eps);
    const std::int64_t t_off = r.walk_to_quiet(b.at(wave::t), +1, eps);
    EXPECT_LE(std::fabs(r.ms(p_on - b.at(wave::p_on))), 6.0) << "beat " << beat;
    EXPECT_LE(std::fabs(r.ms(p_off - b.at(wave::p_off))), 6.0) << "beat " << beat;
    // The T wave rises and falls slowly: its ends fade in over more samples.
    EXPECT_LE(std::fabs(r.ms(t_on - b.at(wave::t_on))), 16.0) << "beat " << beat;
    EXPECT_LE(std::fabs(r.ms(t_off - b.at(wave::t_off))), 10.0) << "beat " << beat;
    for (const auto& [kind, sample] : b) {
      if (!is_boundary(kind)) continue;
      EXPECT_LE(std::fabs(r.lead.at("II")[static_cast<std::size_t>(sample)]), 0.03)
          << wave_name(kind) << " of beat " << beat;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, HeartAtRate,
                         testing::Values(rate_case{40}, rate_case{60}, rate_case{100},
                                         rate_case{150}, rate_case{180}));

// III = II - I, aVR = -(I+II)/2, aVL = I - II/2, aVF = II - I/2 in every
// frame, with every kind of noise on the electrodes.
TEST(HeartLeads, ObeyTheLimbRelationsWithNoiseOnEveryElectrode) {
  const leads_record r(settings_of({{"leads", "12"},
                                    {"duration", "8"},
                                    {"wander", "0.3"},
                                    {"mains", "0.1"},
                                    {"emg", "0.05"},
                                    {"motion", "0.5"},
                                    {"noise", "0.01"}}));
  const auto& I = r.lead.at("I");
  const auto& II = r.lead.at("II");
  double worst = 0.0;
  bool noisy = false;
  const leads_record clean(settings_of({{"leads", "12"}, {"duration", "8"}}));
  for (std::size_t k = 0; k < I.size(); ++k) {
    worst = std::max({worst, std::fabs(r.lead.at("III")[k] - (II[k] - I[k])),
                      std::fabs(r.lead.at("aVR")[k] + (I[k] + II[k]) / 2.0),
                      std::fabs(r.lead.at("aVL")[k] - (I[k] - II[k] / 2.0)),
                      std::fabs(r.lead.at("aVF")[k] - (II[k] - I[k] / 2.0))});
    noisy = noisy || std::fabs(II[k] - clean.lead.at("II")[k]) > 0.05;
  }
  EXPECT_TRUE(noisy);
  EXPECT_LE(worst, 1e-9);
}

// Each electrode has noise of its own: the chest leads' noise differs, and
// mains reaches the leads from the electrodes' different couplings.
TEST(HeartLeads, CarryEachElectrodesOwnNoise) {
  const leads_record clean(settings_of({{"leads", "V1,V2,I"}, {"duration", "4"}}));
  const leads_record noisy(settings_of({{"leads", "V1,V2,I"}, {"duration", "4"}, {"emg", "0.1"}}));
  double same = 0.0, v1 = 0.0, v2 = 0.0;
  for (std::size_t k = 0; k < clean.lead.at("V1").size(); ++k) {
    const double a = noisy.lead.at("V1")[k] - clean.lead.at("V1")[k];
    const double b = noisy.lead.at("V2")[k] - clean.lead.at("V2")[k];
    same += a * b;
    v1 += a * a;
    v2 += b * b;
  }
  ASSERT_GT(v1, 0.0);
  ASSERT_GT(v2, 0.0);
  // The central terminal is common to both, the chest electrodes are not.
  EXPECT_LT(same / std::sqrt(v1 * v2), 0.6);
}

// The frontal axis measured from the net QRS areas in I and aVF follows
// the axis asked for, within 15 degrees in every beat.
TEST(HeartAxis, FollowsTheAxisAskedFor) {
  for (const double axis : {-30.0, 0.0, 60.0, 90.0, 150.0}) {
    const leads_record r(
        settings_of({{"leads", "I,aVF"}, {"duration", "10"}, {"axis", std::to_string(axis)}}));
    int measured = 0;
    for (const auto& [beat, b] : r.beats()) {
      if (!b.count(wave::qrs_on) || !b.count(wave::qrs_off)) continue;
      double i_area = 0.0, f_area = 0.0;
      for (std::int64_t k = b.at(wave::qrs_on); k <= b.at(wave::qrs_off); ++k) {
        i_area += r.lead.at("I")[static_cast<std::size_t>(k)];
        f_area += r.lead.at("aVF")[static_cast<std::size_t>(k)];
      }
      // aVF's lead vector is sqrt(3)/2 as long as lead I's.
      const double measured_axis = std::atan2(f_area * 2.0 / std::sqrt(3.0), i_area) * 180.0 / M_PI;
      EXPECT_NEAR(measured_axis, axis, 15.0) << "beat " << beat;
      ++measured;
    }
    EXPECT_GE(measured, 8) << "axis " << axis;
  }
}

// R and S amplitude of each chest lead within each QRS, averaged over beats.
std::map<std::string, std::pair<double, double>> r_and_s(const leads_record& r) {
  std::map<std::string, std::pair<double, double>> out;
  int beats = 0;
  for (const auto& [beat, b] : r.beats()) {
    if (!b.count(wave::qrs_on) || !b.count(wave::qrs_off)) continue;
    ++beats;
    for (const auto& [name, v] : r.lead) {
      double hi = 0.0, lo = 0.0;
      for (std::int64_t k = b.at(wave::qrs_on); k <= b.at(wave::qrs_off); ++k) {
        hi = std::max(hi, v[static_cast<std::size_t>(k)]);
        lo = std::min(lo, v[static_cast<std::size_t>(k)]);
      }
      out[name].first += hi;
      out[name].second -= lo;
    }
  }
  for (auto& [name, rs] : out) rs = {rs.first / beats, rs.second / beats};
  return out;
}

// V1 is rS, V6 qR, and R overtakes S between V3 and V4 (V2 below, V5 above).
TEST(HeartChestLeads, ShowTheRWaveProgression) {
  const leads_record r(settings_of({{"leads", "12"}, {"duration", "10"}}));
  const auto rs = r_and_s(r);
  const auto ratio = [&](const char* lead) { return rs.at(lead).first / rs.at(lead).second; };
  EXPECT_LT(ratio("V1"), 1.0);
  EXPECT_GT(rs.at("V1").first, 0.05) << "V1 has its small r";
  EXPECT_GT(ratio("V6"), 1.0);
  EXPECT_LT(ratio("V2"), 1.0);
  EXPECT_GT(ratio("V5"), 1.0);
  EXPECT_TRUE(ratio("V3") < 1.0 || ratio("V4") > 1.0);
  EXPECT_GT(ratio("V4"), 1.0);
  // V6's q: the first deflection of every QRS is downward.
  for (const auto& [beat, b] : r.beats()) {
    if (!b.count(wave::q)) continue;
    EXPECT_LT(r.lead.at("V6")[static_cast<std::size_t>(b.at(wave::q))], 0.0) << "beat " << beat;
  }
}

// A premature ventricular beat is wide in every lead and its T is opposite
// to its QRS; the normal beats around it are narrow.
TEST(HeartBeats, DrawAVentricularBeatWideWithItsTOpposite) {
  const leads_record r(settings_of({{"leads", "12"}, {"duration", "10"}, {"pvc_at", "4"}}));
  bool seen = false;
  for (const auto& [beat, b] : r.beats()) {
    if (beat != 4) continue;
    seen = true;
    EXPECT_FALSE(b.count(wave::p_on)) << "no P before a ventricular beat";
    EXPECT_GE(r.ms(b.at(wave::qrs_off) - b.at(wave::qrs_on)), 120.0);
    for (const auto& [name, v] : r.lead) {
      double qrs = 0.0, t = 0.0;
      for (std::int64_t k = b.at(wave::qrs_on); k <= b.at(wave::qrs_off); ++k)
        qrs += v[static_cast<std::size_t>(k)];
      for (std::int64_t k = b.at(wave::t_on); k <= b.at(wave::t_off); ++k)
        t += v[static_cast<std::size_t>(k)];
      // Where either is more than a trace, they have opposite signs.
      if (std::fabs(qrs) > 1.0 && std::fabs(t) > 1.0) {
        EXPECT_LT(qrs * t, 0.0) << name;
      }
    }
  }
  EXPECT_TRUE(seen);
  for (const fiducial& f : r.record.fiducials) {
    if (f.beat == 4) {
      EXPECT_EQ(f.type, beat_type::ventricular);
    }
  }
}

// In atrial fibrillation there is no P, and the f-waves (the signal of the
// TQ stretches) are largest in V1 and II.
TEST(HeartBeats, FibrillateWithoutPAndWithFWavesLargestInV1AndII) {
  const leads_record r(settings_of({{"leads", "12"}, {"duration", "20"}, {"rhythm", "af:20"}}));
  std::map<std::string, double> power;
  const auto beats = r.beats();
  for (const auto& [beat, b] : beats) {
    EXPECT_FALSE(b.count(wave::p_on)) << "beat " << beat;
    if (!b.count(wave::t_off) || !beats.count(beat + 1)) continue;
    const auto& next = beats.at(beat + 1);
    if (!next.count(wave::qrs_on)) continue;
    for (const auto& [name, v] : r.lead) {
      for (std::int64_t k = b.at(wave::t_off); k < next.at(wave::qrs_on); ++k)
        power[name] += v[static_cast<std::size_t>(k)] * v[static_cast<std::size_t>(k)];
    }
  }
  ASSERT_FALSE(power.empty());
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [name, p] : power) order.emplace_back(p, name);
  std::sort(order.rbegin(), order.rend());
  ASSERT_GT(order[0].first, 0.0);
  EXPECT_TRUE((order[0].second == "II" && order[1].second == "V1") ||
              (order[0].second == "V1" && order[1].second == "II"))
      << order[0].second << " " << order[1].second;
  ASSERT_FALSE(r.record.rhythm.empty());
  EXPECT_EQ(r.record.rhythm.front().rhythm, "AFIB");
}

// Equal settings give equal frames, however the blocks are cut; another
// seed gives other beats.
TEST(HeartStream, GivesTheSameFramesWhateverTheBlocks) {
  const synth_settings s =
      settings_of({{"leads", "12"}, {"emg", "0.05"}, {"pvc", "0.1"}, {"seed", "7"}});
  heart_stream whole(heart_stream_settings_from(s));
  heart_stream pieces(heart_stream_settings_from(s));
  heart_block one, many;
  whole.next(5000, one);
  for (const std::size_t n : {1u, 7u, 256u, 1000u, 3736u}) pieces.next(n, many);
  EXPECT_EQ(one.frames, many.frames);
  EXPECT_EQ(one.fiducials, many.fiducials);
  const leads_record a(s), b(s);
  EXPECT_EQ(a.lead, b.lead);
  synth_settings other = s;
  other.seed = 8;
  EXPECT_NE(leads_record(other).lead, a.lead);
}

// Beats N ends just before beat N+1 begins; every fiducial lies inside.
TEST(HeartRecord, EndsBeforeTheBeatAfterTheLastAskedFor) {
  const leads_record r(settings_of({{"leads", "II"}, {"beats", "5"}}));
  std::int64_t last_beat = 0;
  for (const fiducial& f : r.record.fiducials) {
    EXPECT_LT(static_cast<std::uint64_t>(f.sample), r.record.length());
    last_beat = std::max(last_beat, f.beat);
  }
  EXPECT_EQ(last_beat, 5);
  EXPECT_EQ(r.record.rr.size(), 5u);
}

struct refusal_case {
  setting_list settings;
  const char* says;
};

// Settings the heart cannot draw are refused, naming the setting.
TEST(HeartSettings, RefuseWhatCannotBeDrawn) {
  const std::vector<refusal_case> cases = {
      {{{"pr", "150"}}, "pr (between 100 and 350) shapes the heart of leads"},
      {{{"axis", "10"}}, "axis (between -90 and 180)"},
      {{{"leads", "12"}, {"hr", "150"}, {"qtc", "600"}}, "T wave would still run"},
      {{{"leads", "12"}, {"hr_schedule", "0:60,10:190"}, {"qtc", "560"}}, "at 190 bpm"},
      {{{"leads", "12"}, {"hr", "190"}, {"pr", "300"}}, "do not fit in one RR interval"},
  };
  for (const refusal_case& c : cases) {
    const synth_settings s = settings_of(c.settings);
    const auto why = check_settings(s);
    ASSERT_TRUE(why.has_value()) << c.says;
    EXPECT_NE(why->find(c.says), std::string::npos) << *why;
  }
  synth_settings s;
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"leads", "I,V7"}, {"leads", "II,II"}, {"leads", ""},   {"pr", "99"},
      {"qrs", "201"},    {"qtc", "299"},     {"axis", "-91"}, {"qt_law", "hodges"}};
  for (const auto& [name, value] : bad) {
    const auto why = set_setting(s, name, value);
    ASSERT_TRUE(why.has_value()) << name << "=" << value;
    EXPECT_EQ(why->rfind(name, 0), 0u) << *why;
  }
  EXPECT_NE(set_setting(s, "leads", "V7")->find("I II III aVR aVL aVF V1"), std::string::npos);
}

}  // namespace
}  // namespace dalvo
