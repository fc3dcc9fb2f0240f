// The ventricular rhythms of the plan measured on the heart's output (and
// the classic model's, where it draws them): the rate, width and T wave of
// ventricular tachycardia and its shortest run; the patterns, coupling and
// pauses of bigeminy and trigeminy; their rhythm labels at their beats; the
// refusals of what conflicts; the same frames in any blocks.
#include "signals/rhythm_plan.h"

#include <gtest/gtest.h>

#include "heart_measures.h"
#include "signals/heart_stream.h"

namespace dalvo {
namespace {

using testing_heart::leads_record;
using testing_heart::setting_list;
using testing_heart::settings_of;

struct vt_case {
  double bpm;
};
void PrintTo(const vt_case& c, std::ostream* os) { *os << c.bpm << " bpm"; }

class Tachycardia : public testing::TestWithParam<vt_case> {};

// The R samples of the record's beats, in order, with their types.
struct r_peak {
  std::int64_t beat, sample;
  beat_type type;
};
std::vector<r_peak> r_peaks(const leads_record& r) {
  std::vector<r_peak> out;
  for (const fiducial& f : r.record.fiducials)
    if (f.kind == wave::r) out.push_back({f.beat, f.sample, f.type});
  return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0.0, aa = 0.0, bb = 0.0, ma = 0.0, mb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ma += a[i] / static_cast<double>(a.size());
    mb += b[i] / static_cast<double>(b.size());
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

TEST_P(Tachycardia, RunsWideBeatsAtTheRateAskedWithTheirTOpposite) {
  const double bpm = GetParam().bpm;
  const leads_record r(settings_of({{"leads", "12"},
                                    {"rate", "500"},
                                    {"rhythm", "sinus:3,vt:8,sinus:3"},
                                    {"vt_rate", std::to_string(bpm)}}));
  ASSERT_EQ(r.rhythm_labels(), (std::vector<std::string>{"N", "VT", "N"}));
  const std::int64_t onset = r.record.rhythm[1].sample, end = r.record.rhythm[2].sample;
  const auto peaks = r_peaks(r);
  const auto beats = r.beats();
  std::vector<double> rr;
  std::vector<std::vector<double>> shapes;
  for (std::size_t i = 1; i < peaks.size(); ++i) {
    const r_peak& p = peaks[i];
    const bool in_run = p.sample > onset && p.sample <= end;
    // The rhythm changes sit on the R that opens the run and on its last R.
    if (p.sample == onset) {
      EXPECT_EQ(p.type, beat_type::normal);
    }
    EXPECT_EQ(p.type == beat_type::ventricular, in_run) << "beat " << p.beat;
    if (!in_run) continue;
    // The first interval of the run is the coupling from the sinus beat.
    if (peaks[i - 1].sample > onset) rr.push_back(r.seconds(p.sample - peaks[i - 1].sample));
    const auto& b = beats.at(p.beat);
    EXPECT_FALSE(b.count(wave::p_on)) << "beat " << p.beat;
    // On the signal: where every lead falls quiet on both sides of the R.
    const std::int64_t on = r.walk_to_quiet(p.sample, -1, 0.002);
    const std::int64_t off = r.walk_to_quiet(p.sample, +1, 0.002);
    EXPECT_GE(r.ms(off - on), 120.0) << "beat " << p.beat;
    EXPECT_NEAR(r.ms(on - b.at(wave::qrs_on)), 0.0, 6.0) << "beat " << p.beat;
    EXPECT_NEAR(r.ms(off - b.at(wave::qrs_off)), 0.0, 6.0) << "beat " << p.beat;
    for (const auto& [name, x] : r.lead) {
      const double qrs = r.area(name, b.at(wave::qrs_on), b.at(wave::qrs_off));
      const double t = r.area(name, b.at(wave::t_on), b.at(wave::t_off));
      if (std::fabs(qrs) > 1.0 && std::fabs(t) > 1.0) {
        EXPECT_LT(qrs * t, 0.0) << name << " of beat " << p.beat;
      }
    }
    // The T wave ends before the next QRS begins.
    if (beats.count(p.beat + 1)) {
      EXPECT_LT(b.at(wave::t_off), beats.at(p.beat + 1).at(wave::qrs_on)) << "beat " << p.beat;
    }
    // The QRS of all twelve leads, aligned at the R.
    std::vector<double> shape;
    for (const auto& [name, x] : r.lead) {
      for (std::int64_t k = p.sample - 30; k <= p.sample + 30; ++k) shape.push_back(r.at(name, k));
    }
    shapes.push_back(shape);
  }
  ASSERT_GE(rr.size(), 10u);
  double sum = 0.0;
  for (const double x : rr) {
    sum += x;
    EXPECT_NEAR(60.0 / x, bpm, 0.05 * bpm);
  }
  EXPECT_NEAR(60.0 / (sum / static_cast<double>(rr.size())), bpm, 0.01 * bpm);
  // Monomorphic: every beat's QRS correlates with the first one's.
  for (const std::vector<double>& shape : shapes) {
    EXPECT_GT(correlation(shape, shapes.front()), 0.97);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Tachycardia,
                         testing::Values(vt_case{120}, vt_case{170}, vt_case{250}));

// A run has at least three beats, however short its episode; one too short
// for any R of its own still has its run.
TEST(Tachycardia, RunsAtLeastThreeBeats) {
  for (const char* episodes : {"sinus:3,vt:0.3,sinus:4", "sinus:3,vt:0.01,sinus:4"}) {
    SCOPED_TRACE(episodes);
    const leads_record r(settings_of({{"leads", "II"}, {"rate", "500"}, {"rhythm", episodes}}));
    int ventricular = 0;
    for (const r_peak& p : r_peaks(r)) ventricular += p.type == beat_type::ventricular;
    EXPECT_EQ(ventricular, 3);
    EXPECT_EQ(r.rhythm_labels(), (std::vector<std::string>{"N", "VT", "N"}));
  }
}

struct pattern_case {
  const char* rhythm;
  int every;  // a ventricular beat every `every` beats
  const char* label;
  bool leads;  // the heart of leads, else the classic model
};
void PrintTo(const pattern_case& c, std::ostream* os) {
  *os << c.rhythm << (c.leads ? " in leads" : " classic");
}

class EctopicPattern : public testing::TestWithParam<pattern_case> {};

// Bigeminy and trigeminy: the sinus node at hr and a ventricular beat after
// every sinus beat (every second one), at 65 % of the sinus interval, with
// a full compensatory pause; the rhythm label from the R that opens the
// first interval of the pattern to the R that closes its last.
TEST_P(EctopicPattern, PutsAVentricularBeatAfterEverySinusBeatOrEverySecond) {
  const pattern_case c = GetParam();
  setting_list values = {{"rate", "500"},
                         {"hr", "72"},
                         {"rhythm", std::string("sinus:4,") + c.rhythm + ":30,sinus:4"}};
  if (c.leads) values.push_back({"leads", "12"});
  const leads_record r(settings_of(values));
  ASSERT_EQ(r.rhythm_labels(), (std::vector<std::string>{"N", c.label, "N"}));
  const std::int64_t onset = r.record.rhythm[1].sample, end = r.record.rhythm[2].sample;
  const double sinus = 60.0 / 72.0;
  const auto peaks = r_peaks(r);
  int since_ventricular = 0, ventricular = 0;
  bool first_in_pattern = true;
  for (std::size_t i = 1; i < peaks.size(); ++i) {
    const r_peak& p = peaks[i];
    const bool in_pattern = p.sample > onset && p.sample <= end;
    if (!in_pattern) {
      EXPECT_EQ(p.type, beat_type::normal) << "beat " << p.beat;
      continue;
    }
    const double rr = r.seconds(p.sample - peaks[i - 1].sample);
    if (p.type == beat_type::ventricular) {
      ++ventricular;
      if (!first_in_pattern) {
        EXPECT_EQ(since_ventricular, c.every - 1) << "beat " << p.beat;
      }
      EXPECT_NEAR(rr / sinus, 0.65, 0.05) << "beat " << p.beat;
      if (i + 1 < peaks.size()) {
        const double pause = r.seconds(peaks[i + 1].sample - p.sample);
        EXPECT_NEAR((rr + pause) / sinus, 2.0, 0.1) << "beat " << p.beat;
      }
      since_ventricular = 0;
      first_in_pattern = false;
    } else {
      EXPECT_EQ(p.type, beat_type::normal);
      ++since_ventricular;
      EXPECT_LT(since_ventricular, c.every) << "beat " << p.beat;
    }
  }
  // 30 s at 72 bpm is 36 sinus intervals; each pattern group spans `every`
  // of them (the pause is compensatory).
  EXPECT_NEAR(ventricular, 36 / c.every, 2);
}

INSTANTIATE_TEST_SUITE_P(Patterns, EctopicPattern,
                         testing::Values(pattern_case{"bigeminy", 2, "B", true},
                                         pattern_case{"trigeminy", 3, "T", true},
                                         pattern_case{"bigeminy", 2, "B", false},
                                         pattern_case{"trigeminy", 3, "T", false}));

struct refusal_case {
  setting_list settings;
  const char* says;
};

// A rhythm that conflicts with another setting is refused, naming both.
TEST(RhythmSettings, RefuseWhatConflicts) {
  const std::vector<refusal_case> cases = {
      {{{"rhythm", "sinus:5,afl:5"}},
       "rhythm afl is drawn by the heart of leads, not by the classic one-lead model: give leads"},
      {{{"rhythm", "vt:5"}}, "rhythm vt is drawn by the heart of leads"},
      {{{"leads", "12"}, {"rhythm", "afl:5"}, {"flutter_rate", "360"}, {"qtc", "560"}},
       "afl at flutter_rate 360 with 2:1 conduction: qtc 560 at 180 bpm"},
      {{{"leads", "12"},
        {"rhythm", "afl:5"},
        {"flutter_conduction", "variable"},
        {"flutter_rate", "350"},
        {"qtc", "560"}},
       "afl at flutter_rate 350 with variable conduction"},
  };
  for (const refusal_case& c : cases) {
    const auto why = check_settings(settings_of(c.settings));
    ASSERT_TRUE(why.has_value()) << c.says;
    EXPECT_NE(why->find(c.says), std::string::npos) << *why;
  }
  // What each needs is there: these are drawn.
  for (const setting_list& fine :
       {setting_list{{"rhythm", "bigeminy:5,trigeminy:5"}},
        setting_list{{"leads", "12"}, {"rhythm", "afl:5,vt:5"}, {"flutter_rate", "360"}},
        setting_list{{"leads", "II"}, {"vt_rate", "250"}, {"flutter_conduction", "4:1"}}}) {
    EXPECT_EQ(check_settings(settings_of(fine)), std::nullopt);
  }
  synth_settings s;
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"flutter_rate", "239"},    {"flutter_rate", "361"},       {"vt_rate", "119"},
      {"vt_rate", "251"},         {"flutter_conduction", "5:1"}, {"flutter_conduction", "2"},
      {"flutter_conduction", ""}, {"rhythm", "sinus:5,vf:5"}};
  for (const auto& [name, value] : bad) {
    const auto why = set_setting(s, name, value);
    ASSERT_TRUE(why.has_value()) << name << "=" << value;
    EXPECT_NE(why->find(name), std::string::npos) << *why;
  }
}

// Flutter (with drawn conduction ratios) and tachycardia give the same
// frames and truth however the stream is cut, and read back as given.
TEST(RhythmStream, GivesTheSameFramesWhateverTheBlocks) {
  const synth_settings s = settings_of({{"leads", "12"},
                                        {"rhythm", "sinus:2,afl:6,vt:2,bigeminy:4,trigeminy:4"},
                                        {"flutter_conduction", "variable"},
                                        {"seed", "5"}});
  EXPECT_EQ(describe_settings(s).find("rhythm=sinus:2,afl:6,vt:2,bigeminy:4,trigeminy:4 "),
            describe_settings(s).find("rhythm="));
  heart_stream whole(heart_stream_settings_from(s));
  heart_stream pieces(heart_stream_settings_from(s));
  heart_block one, many;
  whole.next(5120, one);
  for (const std::size_t n : {1u, 9u, 300u, 1024u, 3786u}) pieces.next(n, many);
  EXPECT_EQ(one.frames, many.frames);
  EXPECT_EQ(one.fiducials, many.fiducials);
  EXPECT_EQ(one.rhythm, many.rhythm);
}

}  // namespace
}  // namespace dalvo
