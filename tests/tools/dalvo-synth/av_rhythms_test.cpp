// The AV rhythms end to end: dalvo-synth's records of first-degree block,
// Mobitz I and II, complete block and junctional rhythm, measured on what
// it wrote, read back by the tests' own WFDB reader and by EDFlib. Which P
// is conducted is found from the waves' places (a P is conducted when the
// next wave to come is a QRS), never from the tool's labels.
#include <edflib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "support/edf_reading.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wfdb_reader.h"

namespace dalvo {
namespace {

constexpr int code_p = 24;
constexpr int code_onset = 39;
constexpr int code_end = 40;
constexpr int code_rhythm = 28;
constexpr double rate = 500.0;

// One beat as the record's files give it: its QRS and the P conducted to it
// (none: p_on < 0), its MIT code in .atr.
struct ventricular_beat {
  long long qrs_on = 0, r = 0, qrs_off = 0;
  long long p_on = -1;
  int code = 0;
};

struct av_record {
  std::vector<double> lead_ii;  // mV
  std::vector<ventricular_beat> beats;
  std::vector<long long> p_onsets;  // of every P wave, conducted or not
  std::vector<long long> blocked;   // the P onsets followed by another P before a QRS
  std::vector<std::pair<long long, std::string>> rhythm;
};

// The '(' ... ')' around the annotation at index i: the nearest ones with
// its num field.
std::pair<long long, long long> bounds_of(const std::vector<test::wfdb_annotation>& all,
                                          std::size_t i) {
  long long on = -1, off = -1;
  for (std::size_t k = i; k-- > 0;) {
    if (all[k].code == code_onset && all[k].num == all[i].num) {
      on = all[k].sample;
      break;
    }
  }
  for (std::size_t k = i + 1; k < all.size(); ++k) {
    if (all[k].code == code_end && all[k].num == all[i].num) {
      off = all[k].sample;
      break;
    }
  }
  return {on, off};
}

av_record read_record(const test::temp_dir& dir) {
  av_record out;
  const test::wfdb_header h = test::read_wfdb_header(dir / "rec.hea");
  const std::vector<std::int16_t> dat = test::read_format16(dir / "rec.dat");
  const auto n = static_cast<std::size_t>(h.signals);
  for (std::size_t k = 0; k < dat.size(); k += n)
    out.lead_ii.push_back(dat[k] / h.signal_lines[0].gain);
  std::map<long long, int> codes;
  for (const test::wfdb_annotation& a : test::read_mit_annotations(dir / "rec.atr")) {
    if (a.code == code_rhythm) {
      out.rhythm.emplace_back(a.sample, a.aux);
    } else {
      codes[a.sample] = a.code;
    }
  }
  // The waves in time order: each P by its onset, each QRS by its onset.
  const std::vector<test::wfdb_annotation> waves = test::read_mit_annotations(dir / "rec.pqrst");
  std::vector<std::pair<long long, int>> order;  // onset, -1 for a P or the index of a beat
  for (std::size_t i = 0; i < waves.size(); ++i) {
    const test::wfdb_annotation& a = waves[i];
    if (a.code == code_p) {
      out.p_onsets.push_back(bounds_of(waves, i).first);
      order.emplace_back(out.p_onsets.back(), -1);
    } else if (codes.count(a.sample) && codes[a.sample] == a.code) {
      const auto [on, off] = bounds_of(waves, i);
      out.beats.push_back({on, a.sample, off, -1, a.code});
      order.emplace_back(on, static_cast<int>(out.beats.size() - 1));
    }
  }
  std::stable_sort(order.begin(), order.end());
  long long pending_p = -1;
  for (const auto& [at, beat] : order) {
    if (beat < 0) {
      if (pending_p >= 0) out.blocked.push_back(pending_p);
      pending_p = at;
    } else {
      out.beats[static_cast<std::size_t>(beat)].p_on = pending_p;
      pending_p = -1;
    }
  }
  return out;
}

av_record make_record(const test::temp_dir& dir, std::vector<std::string> args) {
  args.insert(args.end(), {"--leads", "II,V1", "--rate", "500", "-o", dir / "rec.hea"});
  const test::program_outcome o = test::run_program(DALVO_SYNTH_BIN, args, dir.path());
  EXPECT_EQ(o.status, 0) << o.err;
  return read_record(dir);
}

double ms(long long samples) { return 1000.0 * static_cast<double>(samples) / rate; }

double mean_of(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// PR on lead II alone: from the R, back over the QRS to the isoelectric PR
// segment, over it to the P wave, and over the P to the baseline before it.
// Quiet is 10 ms in a row within 0.01 mV (a wave crosses zero in between).
double pr_on_signal_ms(const std::vector<double>& ii, long long r) {
  constexpr double quiet = 0.01;  // mV
  constexpr long long run = 5;    // samples at 500 Hz
  const auto is_quiet = [&](long long k) {
    return std::fabs(ii[static_cast<std::size_t>(k)]) < quiet;
  };
  // The last sample before k where `quiet_wanted` holds for a run of samples.
  const auto back_to = [&](long long k, bool quiet_wanted) {
    for (long long n = 0; k > 0; --k) {
      n = is_quiet(k) == quiet_wanted ? n + 1 : 0;
      if (n == run) return k + run - 1;
    }
    return k;
  };
  const long long qrs_on = back_to(r, true);
  const long long p_off = back_to(qrs_on - run, false);
  const long long p_on = back_to(p_off, true);
  return ms(qrs_on - p_on);
}

std::vector<double> conducted_prs_ms(const av_record& r) {
  std::vector<double> prs;
  for (const ventricular_beat& b : r.beats)
    if (b.p_on >= 0) prs.push_back(ms(b.qrs_on - b.p_on));
  return prs;
}

// Whether each P wave was conducted, in time order.
std::vector<bool> conduction_pattern(const av_record& r) {
  std::vector<bool> conducted;
  for (const long long p : r.p_onsets)
    conducted.push_back(!std::binary_search(r.blocked.begin(), r.blocked.end(), p));
  return conducted;
}

TEST(AvRhythms, FirstDegreeBlockConductsEveryPWithTheLongPrAskedFor) {
  struct pr_case {
    const char* avb1_pr;  // empty: the default
    double expected_ms;
  };
  for (const pr_case& c : {pr_case{"", 280.0}, pr_case{"350", 350.0}}) {
    SCOPED_TRACE(c.expected_ms);
    test::temp_dir dir;
    std::vector<std::string> args = {"--rhythm", "avb1:30", "--hr", "60"};
    if (*c.avb1_pr) args.insert(args.end(), {"--avb1-pr", c.avb1_pr});
    const av_record r = make_record(dir, args);
    ASSERT_GE(r.beats.size(), 28u);
    EXPECT_TRUE(r.blocked.empty());
    const std::vector<double> prs = conducted_prs_ms(r);
    ASSERT_EQ(prs.size(), r.beats.size());
    // The PR varies from beat to beat by 2 ms (one deviation).
    for (const double pr : prs) EXPECT_NEAR(pr, c.expected_ms, 10.0);
    EXPECT_NEAR(mean_of(prs), c.expected_ms, 3.0);
    std::vector<double> on_signal;
    for (const ventricular_beat& b : r.beats) on_signal.push_back(pr_on_signal_ms(r.lead_ii, b.r));
    EXPECT_GT(*std::min_element(on_signal.begin(), on_signal.end()), 200.0);
    EXPECT_NEAR(mean_of(on_signal), c.expected_ms, 20.0);
    EXPECT_EQ(r.rhythm.front(), (std::pair<long long, std::string>{0, "(BI"}));
  }
}

TEST(AvRhythms, WenckebachLengthensThePrUntilAPIsNotConducted) {
  for (const char* ratio : {"3:2", "4:3", "5:4"}) {
    SCOPED_TRACE(ratio);
    const int group = ratio[0] - '0';
    test::temp_dir dir;
    const av_record r =
        make_record(dir, {"--rhythm", "wenckebach:40", "--hr", "75", "--wenckebach-ratio", ratio});
    const std::vector<bool> pattern = conduction_pattern(r);
    ASSERT_GE(pattern.size(), 40u);
    // Groups of N P waves, the last of each not conducted.
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i)
      EXPECT_EQ(pattern[i], static_cast<int>(i % group) != group - 1) << "P " << i;
    // Within each group the PR grows, by less each beat, and the RR shortens.
    const std::vector<double> prs = conducted_prs_ms(r);
    const auto conducted = static_cast<std::size_t>(group - 1);
    for (std::size_t g = 0; g + conducted <= prs.size(); g += conducted) {
      for (std::size_t k = 1; k < conducted; ++k) {
        EXPECT_GT(prs[g + k] - prs[g + k - 1], 15.0) << "beat " << g + k;
        if (k >= 2) {
          EXPECT_LT(prs[g + k] - prs[g + k - 1], prs[g + k - 1] - prs[g + k - 2]);
        }
      }
      EXPECT_NEAR(prs[g], prs[0], 10.0) << "group " << g / conducted;
    }
    // The RR shortens within each group (noticed from 4:3 on, where a group
    // holds two intervals), and the pause of the drop is shorter than two
    // P-P intervals.
    const double pp = 800.0;
    for (std::size_t b = conducted; b + conducted < r.beats.size(); b += conducted) {
      const double pause = ms(r.beats[b].r - r.beats[b - 1].r);
      EXPECT_LT(pause, 2 * pp) << "beat " << b;
      EXPECT_GT(pause, pp);
      for (std::size_t k = 2; k < conducted; ++k) {
        EXPECT_LT(ms(r.beats[b + k].r - r.beats[b + k - 1].r),
                  ms(r.beats[b + k - 1].r - r.beats[b + k - 2].r) + 5.0);
      }
    }
    EXPECT_EQ(r.rhythm.front().second, "(BII");
  }
}

TEST(AvRhythms, MobitzTwoKeepsThePrAndDropsPWavesAtTheRatioAskedFor) {
  struct ratio_case {
    const char* ratio;  // empty: the default, 3:2
    int p_waves, conducted;
  };
  for (const ratio_case& c :
       {ratio_case{"", 3, 2}, ratio_case{"2:1", 2, 1}, ratio_case{"4:3", 4, 3}}) {
    SCOPED_TRACE(c.ratio);
    test::temp_dir dir;
    std::vector<std::string> args = {"--rhythm", "mobitz2:40", "--hr", "80"};
    if (*c.ratio) args.insert(args.end(), {"--mobitz2-ratio", c.ratio});
    const av_record r = make_record(dir, args);
    const std::vector<bool> pattern = conduction_pattern(r);
    ASSERT_GE(pattern.size(), 40u);
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i)
      EXPECT_EQ(pattern[i], static_cast<int>(i % c.p_waves) < c.conducted) << "P " << i;
    const std::vector<double> prs = conducted_prs_ms(r);
    const auto [lo, hi] = std::minmax_element(prs.begin(), prs.end());
    EXPECT_LT(*hi - *lo, 12.0);
    EXPECT_LT(*hi, 200.0);
    EXPECT_EQ(r.rhythm.front().second, "(BII");
  }
}

TEST(AvRhythms, CompleteBlockBeatsAtTheEscapeRateIndependentOfTheP) {
  struct escape_case {
    const char* focus;  // empty: the default, junctional
    const char* escape_rate;
    double bpm;
    int code;
    bool wide;
  };
  for (const escape_case& c :
       {escape_case{"", "", 40.0, 11, false}, escape_case{"ventricular", "30", 30.0, 10, true}}) {
    SCOPED_TRACE(c.bpm);
    test::temp_dir dir;
    std::vector<std::string> args = {"--rhythm", "chb:60", "--hr", "72"};
    if (*c.focus) args.insert(args.end(), {"--escape", c.focus});
    if (*c.escape_rate) args.insert(args.end(), {"--escape-rate", c.escape_rate});
    const av_record r = make_record(dir, args);
    ASSERT_GE(r.beats.size(), 25u);
    std::vector<double> rr, pp, p_to_r;
    for (std::size_t b = 1; b < r.beats.size(); ++b)
      rr.push_back(ms(r.beats[b].r - r.beats[b - 1].r));
    for (std::size_t p = 1; p < r.p_onsets.size(); ++p)
      pp.push_back(ms(r.p_onsets[p] - r.p_onsets[p - 1]));
    for (const double v : rr) EXPECT_NEAR(v, 60000.0 / c.bpm, 2.0);
    EXPECT_NEAR(mean_of(pp), 60000.0 / 72.0, 60000.0 / 72.0 * 0.03);
    // No relation between the two: the P before each R lies anywhere.
    for (const ventricular_beat& b : r.beats) {
      const auto before = std::upper_bound(r.p_onsets.begin(), r.p_onsets.end(), b.r);
      if (before != r.p_onsets.begin()) p_to_r.push_back(ms(b.r - *(before - 1)));
      EXPECT_EQ(b.code, c.code);
      EXPECT_EQ(ms(b.qrs_off - b.qrs_on) >= 120.0, c.wide);
    }
    const auto [lo, hi] = std::minmax_element(p_to_r.begin(), p_to_r.end());
    EXPECT_GT(*hi - *lo, 400.0);
    EXPECT_EQ(r.rhythm.front().second, "(BIII");
  }
}

// Without a P (the default), or with a retrograde P: 80 ms before the QRS,
// negative on lead II where a sinus P is positive.
TEST(AvRhythms, JunctionalRhythmBeatsNarrowAtItsRateWithoutPOrWithAnInvertedOne) {
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "inverted P" : "no P");
    test::temp_dir dir;
    std::vector<std::string> args = {"--rhythm", "sinus:10,junctional:30,sinus:10",
                                     "--junctional-rate", "45"};
    if (inverted) args.insert(args.end(), {"--junctional-p", "inverted"});
    const av_record r = make_record(dir, args);
    ASSERT_EQ(r.rhythm.size(), 3u);
    EXPECT_EQ(r.rhythm[1].second, "(NOD");
    EXPECT_EQ(r.rhythm[2].second, "(N");
    // The lowest and highest lead II value between P onset and QRS onset.
    const auto p_extremes = [&](const ventricular_beat& v) {
      const auto from = r.lead_ii.begin() + v.p_on, to = r.lead_ii.begin() + v.qrs_on;
      return std::make_pair(*std::min_element(from, to), *std::max_element(from, to));
    };
    int junctional = 0;
    for (std::size_t b = 0; b < r.beats.size(); ++b) {
      const ventricular_beat& v = r.beats[b];
      const bool inside = v.r > r.rhythm[1].first && v.r <= r.rhythm[2].first;
      EXPECT_EQ(v.code, inside ? 11 : 1) << "beat " << b;
      EXPECT_LT(ms(v.qrs_off - v.qrs_on), 120.0);
      if (!inside) {
        if (v.p_on >= 0) {
          EXPECT_GT(p_extremes(v).second, 0.1) << "sinus P of beat " << b;
        }
        continue;
      }
      ++junctional;
      EXPECT_NEAR(ms(v.r - r.beats[b - 1].r), 60000.0 / 45.0, ms(1) + 1e-9);
      if (!inverted) {
        EXPECT_LT(v.p_on, 0) << "beat " << b << " has a P";
        continue;
      }
      ASSERT_GE(v.p_on, 0) << "beat " << b << " has no P";
      EXPECT_NEAR(ms(v.qrs_on - v.p_on), 80.0, ms(1) + 1e-9);
      const auto [lo, hi] = p_extremes(v);
      EXPECT_LT(lo, -0.04) << "beat " << b;
      EXPECT_LT(hi, 0.005) << "beat " << b;
    }
    EXPECT_GE(junctional, 21);
    EXPECT_TRUE(r.blocked.empty());
    // Every rhythm change sits on an R.
    for (std::size_t k = 1; k < r.rhythm.size(); ++k) {
      EXPECT_TRUE(std::any_of(r.beats.begin(), r.beats.end(),
                              [&](const ventricular_beat& b) { return b.r == r.rhythm[k].first; }));
    }
  }
}

// The labels of every beat and rhythm change are the same in .atr, the
// annotation CSV and EDF+, and a P not conducted is in .pqrst and the CSV only.
TEST(AvRhythms, LabelTheirBeatsAlikeInEveryFile) {
  test::temp_dir dir;
  const std::vector<std::string> settings = {
      "--leads",  "12",         "--rate",
      "500",      "--rhythm",   "avb1:8,wenckebach:8,mobitz2:8,chb:10,junctional:8",
      "--escape", "ventricular"};
  std::vector<std::string> wfdb = settings, edf = settings;
  wfdb.insert(wfdb.end(), {"-o", dir / "rec.hea", "--annotations", dir / "rec.csv"});
  edf.insert(edf.end(), {"-o", dir / "rec.edf"});
  ASSERT_EQ(test::run_program(DALVO_SYNTH_BIN, wfdb, dir.path()).status, 0);
  ASSERT_EQ(test::run_program(DALVO_SYNTH_BIN, edf, dir.path()).status, 0);

  const std::map<int, std::string> letters = {{1, "N"}, {10, "E"}, {11, "j"}};
  std::vector<std::pair<long long, std::string>> atr;  // beats and "(..." rhythm texts
  for (const test::wfdb_annotation& a : test::read_mit_annotations(dir / "rec.atr")) {
    ASSERT_TRUE(a.code == code_rhythm || letters.count(a.code)) << a.code;
    atr.emplace_back(a.sample, a.code == code_rhythm ? a.aux : letters.at(a.code));
  }
  std::vector<std::pair<long long, std::string>> csv_beats;
  long long p_rows_x = 0;
  for (const std::string& row : test::lines_of(test::read_file(dir / "rec.csv"))) {
    long long sample = 0, beat = 0;
    double t = 0;
    char wave[16] = {}, label[4] = {}, rhythm[16] = {};
    if (std::sscanf(row.c_str(), "%lld,%lf,%15[^,],%lld,%3[^,],%15s", &sample, &t, wave, &beat,
                    label, rhythm) != 6)
      continue;
    if (std::string(wave) == "R") csv_beats.emplace_back(sample, label);
    if (std::string(label) == "x") {
      EXPECT_TRUE(std::string(wave).starts_with("P")) << row;
      ++p_rows_x;
    }
  }
  std::vector<std::pair<long long, std::string>> atr_beats;
  std::vector<std::string> atr_rhythms;
  for (const auto& [at, text] : atr) {
    if (text.starts_with("(")) {
      atr_rhythms.push_back(text);
    } else {
      atr_beats.emplace_back(at, text);
    }
  }
  EXPECT_EQ(atr_beats, csv_beats);
  EXPECT_EQ(atr_rhythms, (std::vector<std::string>{"(BI", "(BII", "(BII", "(BIII", "(NOD"}));
  // Wenckebach and Mobitz II both drop P waves, complete block drops all.
  const auto blocked = read_record(dir).blocked.size();
  EXPECT_GE(blocked, 4u);
  EXPECT_GE(p_rows_x, 3 * static_cast<long long>(blocked));

  test::edf_reading edf_file(dir / "rec.edf");
  ASSERT_TRUE(edf_file.ok);
  std::vector<std::string> edf_texts;
  for (const edf_annotation_struct& a : edf_file.annotations()) {
    const std::string text = a.annotation;
    if (text == "End of signal" || text.starts_with("settings")) continue;
    edf_texts.push_back(text);
  }
  std::vector<std::string> atr_texts;
  for (const auto& [at, text] : atr) atr_texts.push_back(text);
  EXPECT_EQ(edf_texts, atr_texts);
}

TEST(AvRhythms, AreRefusedWhereTheyCannotBeMade) {
  struct refusal {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<refusal> cases = {
      {{"--rhythm", "avb1:10"}, "rhythm avb1 is drawn by the heart of leads"},
      {{"--leads", "12", "--avb1-pr", "300"}, "avb1_pr sets the avb1 episodes"},
      {{"--leads", "12", "--rhythm", "chb:10", "--junctional-rate", "45"},
       "junctional_rate sets the junctional episodes"},
      {{"--leads", "12", "--rhythm", "avb1:10", "--escape", "ventricular"},
       "escape sets the chb episodes"},
      {{"--leads", "12", "--rhythm", "avb1:10", "--pr", "300", "--avb1-pr", "250"},
       "avb1_pr 250 must be longer than the normal pr 300"},
      {{"--leads", "12", "--rhythm", "avb1:10", "--hr", "180", "--avb1-pr", "400"},
       "rhythm avb1 at 180 bpm: its longest PR"},
      {{"--leads", "12", "--rhythm", "wenckebach:10", "--hr-schedule", "0:60,10:170",
        "--wenckebach-ratio", "8:7"},
       "rhythm wenckebach at 170 bpm"},
      {{"--leads", "12", "--rhythm", "wenckebach:10", "--wenckebach-ratio", "4:2"},
       "a Mobitz I group is N:N-1"},
      {{"--leads", "12", "--rhythm", "mobitz2:10", "--mobitz2-ratio", "2:2"}, "1 <= M < N <= 8"},
      {{"--leads", "12", "--rhythm", "chb:10", "--escape", "atrial"}, "junctional or ventricular"},
      {{"--leads", "12", "--rhythm", "chb:10", "--escape-rate", "70"},
       "escape_rate must be between 30 and 60"},
      {{"--leads", "12", "--rhythm", "chb:10", "--escape-rate", "25"},
       "escape_rate must be between 30 and 60"},
      {{"--leads", "12", "--rhythm", "junctional:10", "--junctional-rate", "35"},
       "junctional_rate must be between 40 and 60"},
      {{"--leads", "12", "--rhythm", "chb:10", "--junctional-p", "inverted"},
       "junctional_p sets the junctional episodes"},
      {{"--leads", "12", "--rhythm", "junctional:10", "--junctional-p", "upright"},
       "none or inverted"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.says);
    test::temp_dir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", dir / "rec.hea"});
    const test::program_outcome o = test::run_program(DALVO_SYNTH_BIN, args, dir.path());
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"stderr", "stdout"})) << "wrote nothing";
  }
}

}  // namespace
}  // namespace dalvo
