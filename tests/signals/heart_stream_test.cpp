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
  // Diastole: every lead is at the baseline until that P begins.
  for (std::int64_t k = 0; k < r.record.fiducials.front().sample; ++k)
    ASSERT_LE(r.largest_at(k), 1e-9) << "sample " << k;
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
// slow T wave within 16 ms at its onset and 10 ms at its end), the T wave
// rises more slowly than it falls, and lead II lies within 0.03 mV of the
// isoelectric level at every boundary.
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
    // The T wave rises more slowly than it falls, measured on lead II.
    const std::vector<double>& ii = r.lead.at("II");
    const auto t_peak = std::max_element(ii.begin() + t_on, ii.begin() + t_off) - ii.begin();
    EXPECT_GT(r.ms(t_peak - t_on), 1.3 * r.ms(t_off - t_peak)) << "beat " << beat;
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

double mean_of(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double sd_of(const std::vector<double>& v) {
  const double m = mean_of(v);
  double sum = 0.0;
  for (const double x : v) sum += (x - m) * (x - m);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

struct qt_law_case {
  const char* law;
  double bpm;
  double qt_ms;  // the law's QT for QTc 400 ms, worked out by hand
};

// QT follows the law asked for: Fridericia 400 x RR^(1/3), Bazett
// 400 x RR^(1/2), Framingham 400 - 154 (1 - RR) ms; at 40 and 120 bpm the
// three laws lie 6 to 35 ms apart. Measured in the boundaries (the mean of
// the whole beats, within 3 ms) and on the signal (from the first to the
// last sample where some lead leaves the baseline, within 12 ms).
TEST(HeartIntervals, FollowTheQtLawAskedFor) {
  const std::vector<qt_law_case> cases = {
      {"fridericia", 40, 457.9},  {"bazett", 40, 489.9},  {"framingham", 40, 477.0},
      {"fridericia", 120, 317.5}, {"bazett", 120, 282.8}, {"framingham", 120, 323.0},
  };
  for (const qt_law_case& c : cases) {
    const leads_record r(settings_of({{"leads", "12"},
                                      {"rate", "500"},
                                      {"duration", "10"},
                                      {"hr", std::to_string(c.bpm)},
                                      {"qt_law", c.law}}));
    std::vector<double> truth, signal;
    for (const auto& [beat, b] : r.beats()) {
      if (!whole(b)) continue;
      truth.push_back(r.ms(b.at(wave::t_off) - b.at(wave::qrs_on)));
      signal.push_back(r.ms(r.walk_to_quiet(b.at(wave::t), +1, 0.002) -
                            r.walk_to_quiet(b.at(wave::r), -1, 0.002)));
    }
    ASSERT_GE(truth.size(), 5u) << c.law << " at " << c.bpm;
    EXPECT_NEAR(mean_of(truth), c.qt_ms, 3.0) << c.law << " at " << c.bpm << " bpm";
    EXPECT_NEAR(mean_of(signal), c.qt_ms, 12.0) << c.law << " at " << c.bpm << " bpm";
  }
}

// From 40 to 180 bpm the PR shortens a little at every step, by 10 to 30 ms
// from 60 to 150 bpm, and the QRS on the signal keeps its width (within
// 2 ms of the mean of all rates).
TEST(HeartIntervals, ShortenThePrMildlyAndKeepTheQrsWidthWithRate) {
  std::map<double, double> pr, qrs;
  for (const double bpm : {40.0, 60.0, 100.0, 150.0, 180.0}) {
    const leads_record r(settings_of(
        {{"leads", "12"}, {"rate", "500"}, {"duration", "10"}, {"hr", std::to_string(bpm)}}));
    std::vector<double> prs, widths;
    for (const auto& [beat, b] : r.beats()) {
      if (!whole(b)) continue;
      prs.push_back(r.ms(b.at(wave::qrs_on) - b.at(wave::p_on)));
      widths.push_back(r.ms(r.walk_to_quiet(b.at(wave::r), +1, 0.002) -
                            r.walk_to_quiet(b.at(wave::r), -1, 0.002)));
    }
    pr[bpm] = mean_of(prs);
    qrs[bpm] = mean_of(widths);
  }
  for (auto it = std::next(pr.begin()); it != pr.end(); ++it) {
    EXPECT_LT(it->second, std::prev(it)->second) << "PR at " << it->first << " bpm";
  }
  EXPECT_GE(pr[60] - pr[150], 10.0);
  EXPECT_LE(pr[60] - pr[150], 30.0);
  double all = 0.0;
  for (const auto& [bpm, width] : qrs) all += width / static_cast<double>(qrs.size());
  for (const auto& [bpm, width] : qrs) EXPECT_NEAR(width, all, 2.0) << bpm << " bpm";
}

// No two beats are copies: measured on two minutes of lead II and the frontal
// axis, breathing (at --hf) scales the QRS by 4 % and turns the axis by
// 3 degrees with its phase at each R (the sine's amplitude fitted at that
// frequency, whatever its phase), and around that the beats vary by their
// documented sizes (QRS size 3 %, axis 1.5 degrees, PR 2 ms and QT 3 ms;
// rounding each boundary to a 2 ms sample adds about 0.8 ms).
TEST(HeartBeats, VaryFromBeatToBeatAndWithBreathing) {
  const double hf = 0.3;
  const leads_record r(settings_of({{"leads", "I,II,aVF"},
                                    {"rate", "500"},
                                    {"duration", "120"},
                                    {"hr", "72"},
                                    {"hf", std::to_string(hf)}}));
  std::vector<double> at, size, axis, pr, qt;
  for (const auto& [beat, b] : r.beats()) {
    if (!whole(b)) continue;
    const auto r_at = b.at(wave::r);
    at.push_back(2.0 * M_PI * hf * static_cast<double>(r_at) / r.rate);
    size.push_back(r.lead.at("II")[static_cast<std::size_t>(r_at)]);
    double i_area = 0.0, f_area = 0.0;
    for (std::int64_t k = b.at(wave::qrs_on); k <= b.at(wave::qrs_off); ++k) {
      i_area += r.lead.at("I")[static_cast<std::size_t>(k)];
      f_area += r.lead.at("aVF")[static_cast<std::size_t>(k)];
    }
    axis.push_back(std::atan2(f_area * 2.0 / std::sqrt(3.0), i_area) * 180.0 / M_PI);
    pr.push_back(r.ms(b.at(wave::qrs_on) - b.at(wave::p_on)));
    qt.push_back(r.ms(b.at(wave::t_off) - b.at(wave::qrs_on)));
  }
  ASSERT_GE(at.size(), 120u);
  // Least squares of y on (1, sin, cos) of the breathing phase: the
  // sine's amplitude, and what is left around it.
  const auto fit = [&](const std::vector<double>& y) {
    double m[3][4] = {};
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double row[3] = {1.0, std::sin(at[i]), std::cos(at[i])};
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) m[j][k] += row[j] * row[k];
        m[j][3] += row[j] * y[i];
      }
    }
    for (int j = 0; j < 3; ++j) {  // Gauss-Jordan; the matrix is well conditioned
      for (int i = 0; i < 3; ++i) {
        if (i == j) continue;
        const double f = m[i][j] / m[j][j];
        for (int k = 0; k < 4; ++k) m[i][k] -= f * m[j][k];
      }
    }
    const double c0 = m[0][3] / m[0][0], cs = m[1][3] / m[1][1], cc = m[2][3] / m[2][2];
    std::vector<double> rest;
    for (std::size_t i = 0; i < y.size(); ++i)
      rest.push_back(y[i] - cs * std::sin(at[i]) - cc * std::cos(at[i]));
    return std::tuple{c0, std::hypot(cs, cc), sd_of(rest)};
  };
  const auto [size_mean, size_swing, size_rest] = fit(size);
  EXPECT_NEAR(size_swing / size_mean, 0.04, 0.01);
  EXPECT_NEAR(size_rest / size_mean, 0.03, 0.01);
  const auto [axis_mean, axis_swing, axis_rest] = fit(axis);
  EXPECT_NEAR(axis_swing, 3.0, 0.6);
  EXPECT_NEAR(axis_rest, 1.5, 0.5);
  EXPECT_NEAR(sd_of(pr), std::hypot(2.0, 0.8), 0.7);
  EXPECT_NEAR(sd_of(qt), std::hypot(3.0, 0.8), 0.9);
}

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

struct noise_case {
  const char* setting;
  const char* value;
  bool common;  // one waveform in every lead, or each electrode's own
};

// Measured on the noise alone (the noisy record less the clean one): mains
// is one waveform in every lead (correlation 1 between any two, at each
// lead's own share), while EMG, motion, wander and uniform noise are each
// electrode's own, so leads built from different electrodes carry
// different mixtures (some pair of leads correlates below 0.9).
TEST(HeartLeads, HaveMainsInCommonAndEveryOtherNoiseFromTheirElectrodes) {
  const std::vector<noise_case> cases = {{"mains", "0.1", true},
                                         {"emg", "0.1", false},
                                         {"motion", "0.4", false},
                                         {"wander", "0.3", false},
                                         {"noise", "0.05", false}};
  const leads_record clean(settings_of({{"leads", "12"}, {"duration", "10"}}));
  for (const noise_case& c : cases) {
    const leads_record noisy(
        settings_of({{"leads", "12"}, {"duration", "10"}, {c.setting, c.value}}));
    std::map<std::string, std::vector<double>> noise;
    for (const auto& [name, v] : noisy.lead) {
      for (std::size_t k = 0; k < v.size(); ++k)
        noise[name].push_back(v[k] - clean.lead.at(name)[k]);
    }
    double lowest = 1.0;
    for (const auto& [a, x] : noise) {
      for (const auto& [b, y] : noise) {
        if (a >= b) continue;
        const double mx = mean_of(x), my = mean_of(y);
        double sxy = 0.0, sxx = 0.0, syy = 0.0;
        for (std::size_t k = 0; k < x.size(); ++k) {
          sxy += (x[k] - mx) * (y[k] - my);
          sxx += (x[k] - mx) * (x[k] - mx);
          syy += (y[k] - my) * (y[k] - my);
        }
        ASSERT_GT(sxx * syy, 0.0) << c.setting << ": no noise in " << a << " or " << b;
        lowest = std::min(lowest, std::fabs(sxy) / std::sqrt(sxx * syy));
      }
    }
    if (c.common) {
      EXPECT_GT(lowest, 0.999) << c.setting;
    } else {
      EXPECT_LT(lowest, 0.9) << c.setting;
    }
  }
}

// The frontal axis measured from the net QRS areas in I and aVF follows
// the axis asked for, within 15 degrees in every beat, across the whole
// range from -90 to 180 degrees.
TEST(HeartAxis, FollowsTheAxisAskedFor) {
  for (const double axis : {-90.0, -30.0, 0.0, 60.0, 90.0, 120.0, 180.0}) {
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
      // (As an angle: at 180 degrees a beat may measure -179.)
      EXPECT_LE(std::fabs(std::remainder(measured_axis - axis, 360.0)), 15.0)
          << "beat " << beat << " measures " << measured_axis;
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

// A premature atrial beat comes early with a P of its own shape (inverted
// in II and aVF, where the sinus P is upright), a shorter PR and a
// narrow QRS like its neighbours'.
TEST(HeartBeats, DrawAnAtrialBeatWithItsOwnPAndANarrowQrs) {
  const leads_record r(settings_of({{"leads", "12"}, {"duration", "10"}, {"pac_at", "4"}}));
  const auto beats = r.beats();
  const auto p_area = [&](const std::map<wave, std::int64_t>& b, const char* lead) {
    double area = 0.0;
    for (std::int64_t k = b.at(wave::p_on); k <= b.at(wave::p_off); ++k)
      area += r.lead.at(lead)[static_cast<std::size_t>(k)];
    return area;
  };
  ASSERT_TRUE(beats.count(3) && beats.count(4) && beats.count(5));
  const auto& before = beats.at(3);
  const auto& pac = beats.at(4);
  for (const char* lead : {"II", "aVF"}) {
    EXPECT_GT(p_area(before, lead), 0.0) << lead;
    EXPECT_LT(p_area(pac, lead), 0.0) << lead;
  }
  const auto pr = [&](const std::map<wave, std::int64_t>& b) {
    return r.ms(b.at(wave::qrs_on) - b.at(wave::p_on));
  };
  EXPECT_LT(pr(pac), pr(before) - 5.0);
  EXPECT_LT(pac.at(wave::r) - before.at(wave::r), beats.at(5).at(wave::r) - pac.at(wave::r))
      << "it comes early";
  const auto qrs = [&](const std::map<wave, std::int64_t>& b) {
    return r.ms(r.walk_to_quiet(b.at(wave::r), +1, 0.002) -
                r.walk_to_quiet(b.at(wave::r), -1, 0.002));
  };
  EXPECT_NEAR(qrs(pac), qrs(before), 4.0);
  for (const fiducial& f : r.record.fiducials) {
    EXPECT_EQ(f.type, f.beat == 4 ? beat_type::atrial : beat_type::normal) << f.beat;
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
