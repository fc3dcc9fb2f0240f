// The rhythm model measured on its output: ectopic beats, atrial
// fibrillation, rate schedules, smooth joins, and the stream's prefix rule.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>

#include "rhythm_measures.h"
#include "signals/rhythm_options.h"
#include "signals/signal_stream.h"

namespace dalvo {
namespace {

using namespace testing_rhythm;

stream_settings with(const rhythm_options& rhythm, double hrstd = 1.0, double hr = 60.0) {
  stream_settings s;
  s.rhythm = rhythm;
  s.base.hrstd = hrstd;
  s.base.hrmean = hr;
  return s;
}

// The signal's level between waves: the median sample of the record.
double isoelectric_level(const measured_record& r) { return median_of(r.samples); }

TEST(EctopicBeats, VentricularBeatsAreWideEarlyAndFullyCompensated) {
  for (const double hrstd : {0.0, 1.0}) {
    for (const double hr : {60.0, 100.0}) {
      SCOPED_TRACE("hrstd " + std::to_string(hrstd) + " hr " + std::to_string(hr));
      rhythm_options o;
      o.pvc_beats = {10, 25};
      const measured_record r = run_stream(with(o, hrstd, hr), 40.0 * 60.0 / hr);
      const auto beats = beats_of(r);
      const rr_list rr = intervals_of(r);
      std::vector<double> normal_rr;
      for (std::size_t i = 1; i < rr.rr.size(); ++i) {
        if (rr.type[i] == beat_type::normal && rr.type[i - 1] == beat_type::normal) {
          normal_rr.push_back(rr.rr[i]);
        }
      }
      const double normal = median_of(normal_rr);
      const double level = isoelectric_level(r);
      int ventricular = 0;
      for (std::size_t i = 0; i + 1 < rr.beat.size(); ++i) {
        if (rr.type[i] != beat_type::ventricular) continue;
        ++ventricular;
        const beat_marks& b = beats.at(rr.beat[i]);
        EXPECT_FALSE(b.has(wave::p)) << "beat " << rr.beat[i];
        EXPECT_GE(static_cast<double>(b.at(wave::s) - b.at(wave::q)) / r.rate, 0.120);
        EXPECT_LT(rr.rr[i], 0.8 * normal) << "comes early";
        // Before plus after: two sinus intervals (within the rate's own wander).
        const double tolerance = hrstd == 0.0 ? 2.5 / r.rate : 0.03 * 2.0 * normal;
        EXPECT_NEAR(rr.rr[i] + rr.rr[i + 1], 2.0 * normal, tolerance);
        // T deflected against the main (upward) QRS deflection.
        EXPECT_GT(r.samples[b.at(wave::r)] - level, 0.5);
        EXPECT_LT(r.samples[b.at(wave::t)] - level, -0.2);
      }
      EXPECT_EQ(ventricular, 2);
      // Normal beats keep an upright T and their P.
      const beat_marks& n = beats.at(5);
      EXPECT_TRUE(n.has(wave::p));
      EXPECT_GT(r.samples[n.at(wave::t)] - level, 0.2);
      EXPECT_LT(static_cast<double>(n.at(wave::s) - n.at(wave::q)) / r.rate, 0.110);
    }
  }
}

// The QRS of a ventricular beat has a shape of its own: it correlates poorly
// with a normal one, while two normal beats are alike.
TEST(EctopicBeats, VentricularQrsHasAChangedShape) {
  rhythm_options o;
  o.pvc_beats = {12};
  const measured_record r = run_stream(with(o, 0.0), 20.0);
  const auto beats = beats_of(r);
  auto window = [&](std::int64_t beat) {
    const std::int64_t c = beats.at(beat).at(wave::r);
    return std::vector<double>(r.samples.begin() + c - 26, r.samples.begin() + c + 26);
  };
  auto correlation = [](const std::vector<double>& a, const std::vector<double>& b) {
    const double ma = mean_of(a), mb = mean_of(b);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ab += (a[i] - ma) * (b[i] - mb);
      aa += (a[i] - ma) * (a[i] - ma);
      bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
  };
  EXPECT_GT(correlation(window(8), window(9)), 0.99);
  EXPECT_LT(correlation(window(8), window(12)), 0.8);
}

TEST(EctopicBeats, AtrialBeatsAreEarlyWithAnInvertedPAndNoCompensation) {
  rhythm_options o;
  o.pac_beats = {10, 20};
  const measured_record r = run_stream(with(o, 0.0), 30.0);
  const auto beats = beats_of(r);
  const rr_list rr = intervals_of(r);
  const double normal = rr.rr[3];
  const double level = isoelectric_level(r);
  const beat_marks& n = beats.at(5);
  int atrial = 0;
  for (std::size_t i = 0; i + 1 < rr.beat.size(); ++i) {
    if (rr.type[i] != beat_type::atrial) continue;
    ++atrial;
    const beat_marks& b = beats.at(rr.beat[i]);
    EXPECT_LT(rr.rr[i], 0.8 * normal);
    EXPECT_LT(rr.rr[i] + rr.rr[i + 1], 1.9 * normal) << "not compensatory";
    EXPECT_NEAR(rr.rr[i + 1], normal, 2.5 / r.rate) << "the node starts again from the beat";
    ASSERT_TRUE(b.has(wave::p));
    EXPECT_LT(r.samples[b.at(wave::p)] - level, -0.05);
    EXPECT_GT(r.samples[n.at(wave::p)] - level, 0.1);
    // A normal QRS: the width of a sinus beat's, to a sample.
    EXPECT_NEAR(b.at(wave::s) - b.at(wave::q), n.at(wave::s) - n.at(wave::q), 1);
  }
  EXPECT_EQ(atrial, 2);
}

TEST(EctopicBeats, ProbabilitiesSetTheShareAndNeverTwoInARow) {
  rhythm_options o;
  o.pvc_probability = 0.1;
  o.pac_probability = 0.1;
  const measured_record r = run_stream(with(o), 900.0);
  const rr_list rr = intervals_of(r);
  int v = 0, a = 0;
  for (std::size_t i = 0; i < rr.type.size(); ++i) {
    v += rr.type[i] == beat_type::ventricular;
    a += rr.type[i] == beat_type::atrial;
    if (i > 0 && rr.type[i] != beat_type::normal) {
      EXPECT_EQ(rr.type[i - 1], beat_type::normal);
    }
  }
  const double n = static_cast<double>(rr.type.size());
  // A beat may only turn ectopic after a sinus one: the shares sit a little below 0.1 and 0.09.
  EXPECT_GT(v / n, 0.06);
  EXPECT_LT(v / n, 0.12);
  EXPECT_GT(a / n, 0.05);
  EXPECT_LT(a / n, 0.11);
}

TEST(AtrialFibrillation, IrregularRateNoPWavesAndFibrillatoryWaves) {
  rhythm_options o;
  o.episodes = {
      {rhythm_kind::sinus, 60}, {rhythm_kind::atrial_fibrillation, 180}, {rhythm_kind::sinus, 60}};
  const measured_record r = run_stream(with(o), o.episodes_total());
  ASSERT_EQ(r.rhythm.size(), 3u);
  EXPECT_EQ(r.rhythm[0], (rhythm_change{0, "N"}));
  EXPECT_EQ(r.rhythm[1].rhythm, "AFIB");
  EXPECT_EQ(r.rhythm[2].rhythm, "N");
  // A rhythm starts at the first R at or after its start time.
  EXPECT_GE(r.rhythm[1].sample, 60 * 256);
  EXPECT_LT(r.rhythm[1].sample, 62 * 256);
  EXPECT_GE(r.rhythm[2].sample, 240 * 256);
  EXPECT_LT(r.rhythm[2].sample, 242 * 256);

  const auto beats = beats_of(r);
  std::vector<double> sinus_rr, af_rr;
  std::int64_t last_r = -1;
  for (const auto& [n, b] : beats) {
    if (!b.has(wave::r)) continue;
    const std::int64_t at = b.at(wave::r);
    const bool in_af = at > r.rhythm[1].sample && at <= r.rhythm[2].sample;
    if (last_r >= 0) (in_af ? af_rr : sinus_rr).push_back(static_cast<double>(at - last_r) / 256.0);
    last_r = at;
    if (in_af) {
      EXPECT_FALSE(b.has(wave::p)) << "beat " << n;
      EXPECT_EQ(b.type, beat_type::normal);
    } else if (n > 0 && (at > r.rhythm[2].sample + 512 || at < r.rhythm[1].sample)) {
      // (Beat 0 starts on its R, so its P is before the record.)
      EXPECT_TRUE(b.has(wave::p)) << "beat " << n;
    }
  }
  EXPECT_LT(coefficient_of_variation(sinus_rr), 0.06);
  EXPECT_GT(coefficient_of_variation(af_rr), 0.15);
  EXPECT_LT(coefficient_of_variation(af_rr), 0.30);
  // Successive AF intervals nearly uncorrelated (sinus ones follow the LF/HF wander).
  auto lag_one = [](const std::vector<double>& v) {
    const double m = mean_of(v);
    double num = 0, den = 0;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) num += (v[i] - m) * (v[i + 1] - m);
    for (const double x : v) den += (x - m) * (x - m);
    return num / den;
  };
  EXPECT_LT(std::fabs(lag_one(af_rr)), 0.25);

  // The quiet stretch from 200 ms after each T to 120 ms before the next P
  // (100 ms before the next Q where there is no P):
  // waves of 4..9 Hz and 0.05..0.3 mV peak to peak in AF, a flat line in sinus rhythm.
  struct stretch_measure {
    double rate_hz = 0, peak_to_peak = 0;
    int count = 0;
  };
  auto measure = [&](std::int64_t from, std::int64_t to) {
    stretch_measure m;
    std::int64_t prev_t = -1;
    for (const auto& [n, b] : beats) {
      if (b.has(wave::q) && prev_t >= 0 && prev_t > from && b.at(wave::q) < to) {
        const std::int64_t a = prev_t + 51;
        const std::int64_t e = b.has(wave::p) ? b.at(wave::p) - 31 : b.at(wave::q) - 26;
        if (e - a > 64) {
          // Crossings of the stretch's own straight trend line.
          const double x0 = r.samples[a], x1 = r.samples[e - 1];
          int crossings = 0;
          double lo = 1e9, hi = -1e9;
          double last = 0;
          for (std::int64_t k = a; k < e; ++k) {
            const double d = r.samples[k] - (x0 + (x1 - x0) * (k - a) / double(e - 1 - a));
            if (k > a && (d > 0) != (last > 0)) ++crossings;
            last = d;
            lo = std::min(lo, d);
            hi = std::max(hi, d);
          }
          m.rate_hz += crossings / 2.0 / ((e - a) / 256.0);
          m.peak_to_peak += hi - lo;
          ++m.count;
        }
      }
      if (b.has(wave::t)) prev_t = b.at(wave::t);
    }
    m.rate_hz /= m.count;
    m.peak_to_peak /= m.count;
    return m;
  };
  const stretch_measure af = measure(r.rhythm[1].sample + 256, r.rhythm[2].sample);
  const stretch_measure sinus = measure(0, r.rhythm[1].sample);
  ASSERT_GT(af.count, 20);
  EXPECT_GT(af.rate_hz, 4.0);
  EXPECT_LT(af.rate_hz, 9.0);
  EXPECT_GT(af.peak_to_peak, 0.05);
  EXPECT_LT(af.peak_to_peak, 0.3);
  EXPECT_LT(sinus.peak_to_peak, 0.02);
}

TEST(RhythmJoins, NoStepAtARhythmChangeLargerThanTheSignalsOwn) {
  rhythm_options o;
  o.episodes = {
      {rhythm_kind::sinus, 20}, {rhythm_kind::atrial_fibrillation, 20}, {rhythm_kind::sinus, 20}};
  o.pvc_beats = {5};
  const measured_record r = run_stream(with(o), o.episodes_total());
  // The signal's own largest step, in the first sinus stretch (QRS flanks).
  const double own = largest_step(r.samples, 0, 19 * 256);
  for (const rhythm_change& c : r.rhythm) {
    const auto at = static_cast<std::size_t>(c.sample);
    // Half a second either side of the change holds no QRS flank steeper than a sinus one.
    EXPECT_LE(largest_step(r.samples, at > 128 ? at - 128 : 0, at + 128), own) << c.rhythm;
  }
}

TEST(RateSchedule, MeanRatePerWindowFollowsTheSchedule) {
  rhythm_options o;
  o.hr_schedule = {{0, 60}, {120, 150}, {300, 70}};
  const measured_record r = run_stream(with(o), 360.0);
  const rr_list rr = intervals_of(r);
  const auto beats = beats_of(r);
  std::vector<double> r_time;
  for (const auto& [n, b] : beats) {
    if (b.has(wave::r)) r_time.push_back(static_cast<double>(b.at(wave::r)) / 256.0);
  }
  for (double from = 10.0; from + 20.0 <= 360.0; from += 20.0) {
    // Beats per minute from the R peaks inside the window...
    std::vector<double> inside;
    for (std::size_t i = 1; i < r_time.size(); ++i) {
      if (r_time[i - 1] >= from && r_time[i] < from + 20.0)
        inside.push_back(r_time[i] - r_time[i - 1]);
    }
    const double measured = 60.0 / mean_of(inside);
    // ...against the schedule's mean over the window.
    double expected = 0.0;
    for (int i = 0; i < 200; ++i) {
      expected += scheduled_rate(o.hr_schedule, 60.0, from + (i + 0.5) * 0.1) / 200.0;
    }
    EXPECT_NEAR(measured, expected, 2.0) << "window from " << from << " s";
  }
  // The waves scale with the rate: QT shortens as the rate climbs.
  auto qt_at = [&](double t) {
    for (const auto& [n, b] : beats) {
      if (b.has(wave::q) && b.has(wave::t) && b.at(wave::q) > t * 256) {
        return static_cast<double>(b.at(wave::t) - b.at(wave::q)) / 256.0;
      }
    }
    return 0.0;
  };
  EXPECT_LT(qt_at(120.0), 0.75 * qt_at(5.0));
}

TEST(SignalStream, AnyBlocksGiveThePrefixOfALongerRun) {
  rhythm_options o;
  o.episodes = {{rhythm_kind::sinus, 5}, {rhythm_kind::atrial_fibrillation, 10}};
  o.pvc_probability = 0.2;
  o.hr_schedule = {{0, 70}, {15, 120}};
  const stream_settings s = with(o);
  const measured_record whole = run_stream(s, 40.0);

  signal_stream stream(s);
  stream_block pieces;
  for (const std::size_t n : {1u, 255u, 4096u, 17u, 1000u}) stream.next(n, pieces);
  ASSERT_EQ(pieces.samples.size(), 5369u);
  for (std::size_t k = 0; k < pieces.samples.size(); ++k) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(pieces.samples[k]),
              std::bit_cast<std::uint64_t>(whole.samples[k]))
        << "sample " << k;
  }
  // The fiducials found so far are those of the longer run (a crossing after
  // the last sample may still add one at it).
  std::vector<fiducial> expected;
  for (const fiducial& f : whole.fiducials) {
    if (f.sample + 1 < 5369) expected.push_back(f);
  }
  std::vector<fiducial> got;
  for (const fiducial& f : pieces.fiducials) {
    if (f.sample + 1 < 5369) got.push_back(f);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(pieces.rhythm,
            std::vector<rhythm_change>(whole.rhythm.begin(), whole.rhythm.begin() + 2));
}

TEST(SignalStream, TheSeedChangesTheRhythmAndEqualSettingsDoNot) {
  rhythm_options o;
  o.pvc_probability = 0.2;
  stream_settings a = with(o), b = with(o);
  b.base.seed = 2;
  const measured_record ra = run_stream(a, 20.0), rb = run_stream(b, 20.0);
  const measured_record ra2 = run_stream(a, 20.0);
  EXPECT_EQ(ra.samples, ra2.samples);
  EXPECT_EQ(ra.fiducials, ra2.fiducials);
  EXPECT_NE(ra.fiducials, rb.fiducials);
}

TEST(SignalStream, OutputScaleIsFixedFromSteadyBeatsAtTheStartingRate) {
  stream_settings s;
  s.base.hrstd = 0.0;
  const measured_record r = run_stream(s, 20.0);
  // Steady sinus beats span the steady model's -0.4..1.2 mV.
  const double lo = *std::min_element(r.samples.begin() + 512, r.samples.end());
  const double hi = *std::max_element(r.samples.begin() + 512, r.samples.end());
  EXPECT_NEAR(lo, -0.4, 0.01);
  EXPECT_NEAR(hi, 1.2, 0.01);
}

// Each R fiducial lies within a sample of the signal's local peak, whatever
// the beat's speed (fibrillatory waves may tilt the peak by a sample).
TEST(SignalStream, RFiducialsSitOnTheirPeaks) {
  rhythm_options o;
  o.episodes = {{rhythm_kind::atrial_fibrillation, 120}};
  o.hr_schedule = {{0, 50}, {120, 160}};
  const measured_record r = run_stream(with(o), 120.0);
  int checked = 0;
  for (const fiducial& f : r.fiducials) {
    if (f.kind != wave::r || f.sample < 2) continue;
    const auto k = static_cast<std::size_t>(f.sample);
    const auto peak = std::max_element(r.samples.begin() + k - 3, r.samples.begin() + k + 4);
    EXPECT_LE(std::abs(peak - (r.samples.begin() + k)), 1) << "R at " << k;
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

}  // namespace
}  // namespace dalvo

namespace dalvo {
namespace {

using namespace testing_rhythm;

// Noise goes on top of the rhythm: the beats stay, the noise seed changes
// only the noise, blocks do not matter, and an SNR holds over the first minute.
TEST(SignalStream, NoiseLeavesTheBeatsAndMeetsItsSnrOverTheFirstMinute) {
  stream_settings clean;
  clean.rhythm.pvc_probability = 0.2;
  stream_settings noisy = clean;
  noisy.noise.snr_db = 6.0;
  const measured_record c = run_stream(clean, 120.0);
  const measured_record n = run_stream(noisy, 120.0);
  EXPECT_EQ(n.fiducials, c.fiducials);
  double ps = 0.0, pn = 0.0, mean = 0.0;
  const std::size_t minute = 60 * 256;
  for (std::size_t k = 0; k < minute; ++k) mean += c.samples[k] / minute;
  for (std::size_t k = 0; k < minute; ++k) {
    ps += (c.samples[k] - mean) * (c.samples[k] - mean);
    pn += (n.samples[k] - c.samples[k]) * (n.samples[k] - c.samples[k]);
  }
  EXPECT_NEAR(10.0 * std::log10(ps / pn), 6.0, 0.5);

  stream_settings reseeded = noisy;
  reseeded.noise.seed = 7;
  const measured_record r = run_stream(reseeded, 120.0);
  EXPECT_EQ(r.fiducials, c.fiducials);
  EXPECT_NE(r.samples, n.samples);

  signal_stream pieces(noisy);
  stream_block b;
  for (const std::size_t size : {100u, 7u, 5000u, 2000u}) pieces.next(size, b);
  EXPECT_TRUE(std::equal(b.samples.begin(), b.samples.end(), n.samples.begin()));
}

}  // namespace
}  // namespace dalvo
