// Bundle-branch blocks, ST levels and a long QT on the heart in several
// leads, measured on its output: the QRS width on the signal, each block's
// lead patterns and secondary T, the ST level at J + 60 ms against a run
// without it, QT and QTc from the boundaries and on the signal, the heart's
// default record pinned bit for bit, and the settings refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "heart_measures.h"
#include "support/sha256.h"

namespace dalvo {
namespace {

using namespace testing_heart;

// ---- Bundle-branch blocks -------------------------------------------------

struct block_case {
  const char* bbb;  // "" for none
  double bpm;
  beat_type label;
};
void PrintTo(const block_case& c, std::ostream* os) {
  *os << (*c.bbb ? c.bbb : "no block") << " at " << c.bpm << " bpm";
}

leads_record block_record(const block_case& c) {
  setting_list s = {
      {"leads", "12"}, {"rate", "500"}, {"duration", "10"}, {"hr", std::to_string(c.bpm)}};
  if (*c.bbb) s.push_back({"bbb", c.bbb});
  return leads_record(settings_of(s));
}

// What each block's beats look like, measured beat by beat.
struct qrs_pattern {
  double width_ms = 0.0;         // from the boundaries
  double signal_width_ms = 0.0;  // where all twelve leads fall quiet around R
  std::vector<deflection> v1;    // V1's deflections in the QRS
  double terminal_s_ms[2] = {};  // how long I and V6 stay below -0.1 mV after their R peak
  bool notched[4] = {};          // I, aVL, V5, V6: two peaks with a valley between
  bool upright_start[4] = {};    // I, aVL, V5, V6: the first deflection is positive (no q)
};

qrs_pattern pattern_of(const leads_record& r, const beat_fiducials& b) {
  qrs_pattern p;
  const std::int64_t on = b.at(wave::qrs_on), off = b.at(wave::qrs_off);
  p.width_ms = r.ms(off - on);
  p.signal_width_ms =
      r.ms(r.walk_to_quiet(b.at(wave::r), +1, 0.002) - r.walk_to_quiet(b.at(wave::r), -1, 0.002));
  p.v1 = deflections_of(r, "V1", on, off, 0.05);
  const char* sides[2] = {"I", "V6"};
  for (int i = 0; i < 2; ++i) {
    std::int64_t peak = on;
    for (std::int64_t k = on; k <= off; ++k)
      if (r.at(sides[i], k) > r.at(sides[i], peak)) peak = k;
    p.terminal_s_ms[i] = longest_beyond(r, sides[i], peak, off, -0.1);
  }
  const char* lateral[4] = {"I", "aVL", "V5", "V6"};
  for (int i = 0; i < 4; ++i) {
    const std::vector<deflection> d = deflections_of(r, lateral[i], on, off, 0.05);
    p.upright_start[i] = !d.empty() && d.front().value > 0.0;
    p.notched[i] = d.size() >= 3 && d[0].value > 0.0 && d[1].value > 0.0 && d[2].value > 0.0 &&
                   d[1].value < d[0].value && d[1].value < d[2].value;
  }
  return p;
}

class BundleBranchBlock : public testing::TestWithParam<block_case> {};

// The QRS lasts 140 ms (qrs 90 + 50) in the boundaries and at least 120 ms on
// the signal; without a block it stays under 100 ms. The boundaries stay
// exact: the leads fall quiet within 6 ms of them, and lead II is
// isoelectric at each. Every sinus beat carries the block's label.
TEST_P(BundleBranchBlock, WidensTheQrsInsideExactBoundariesAndLabelsEveryBeat) {
  const block_case& c = GetParam();
  const leads_record r = block_record(c);
  const bool blocked = *c.bbb != '\0';
  int measured = 0;
  for (const auto& [beat, b] : r.beats()) {
    if (!whole(b)) continue;
    ++measured;
    const qrs_pattern p = pattern_of(r, b);
    if (blocked) {
      EXPECT_NEAR(p.width_ms, 140.0, 2.5) << "beat " << beat;
      EXPECT_GE(p.signal_width_ms, 120.0) << "beat " << beat;
    } else {
      EXPECT_LE(p.signal_width_ms, 100.0) << "beat " << beat;
    }
    EXPECT_LE(std::fabs(p.signal_width_ms - p.width_ms), 6.0) << "beat " << beat;
    for (const auto& [kind, sample] : b) {
      if (!is_boundary(kind)) continue;
      EXPECT_LE(std::fabs(r.at("II", sample)), 0.03) << wave_name(kind) << " of beat " << beat;
    }
  }
  EXPECT_GE(measured, static_cast<int>(10.0 * c.bpm / 60.0) - 2);
  for (const fiducial& f : r.record.fiducials) EXPECT_EQ(f.type, c.label) << "beat " << f.beat;
}

// Right block: rsR' in V1 (a positive terminal R' taller than the first r,
// an S between) and a wide S in I and V6 (40 ms or more below -0.1 mV
// after the R). Left block: V1 QS or rS (no r above 0.1 mV, an S deeper
// than 0.5 mV), and a broad notched R in I, aVL, V5 and V6 with no q.
TEST_P(BundleBranchBlock, DrawsEachBlocksLeadPatterns) {
  const block_case& c = GetParam();
  const leads_record r = block_record(c);
  const std::string bbb = c.bbb;
  for (const auto& [beat, b] : r.beats()) {
    if (!whole(b)) continue;
    const qrs_pattern p = pattern_of(r, b);
    ASSERT_FALSE(p.v1.empty()) << "beat " << beat;
    const deflection& first = p.v1.front();
    const deflection& last = p.v1.back();
    const bool rsr = p.v1.size() >= 3 && first.value > 0.0 && last.value > first.value &&
                     std::any_of(p.v1.begin(), p.v1.end(), [](auto d) { return d.value < 0.0; });
    double v1_top = 0.0, v1_bottom = 0.0;
    for (const deflection& d : p.v1) {
      v1_top = std::max(v1_top, d.value);
      v1_bottom = std::min(v1_bottom, d.value);
    }
    if (bbb == "right") {
      EXPECT_TRUE(rsr) << "beat " << beat;
      EXPECT_GE(last.value, 0.3) << "R' of beat " << beat;
      EXPECT_GE(p.terminal_s_ms[0], 40.0) << "S in I, beat " << beat;
      EXPECT_GE(p.terminal_s_ms[1], 40.0) << "S in V6, beat " << beat;
    } else {
      EXPECT_FALSE(rsr) << "beat " << beat;
      EXPECT_LT(p.terminal_s_ms[0], 40.0) << "S in I, beat " << beat;
      EXPECT_LT(p.terminal_s_ms[1], 40.0) << "S in V6, beat " << beat;
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p.notched[i], bbb == "left") << "lateral lead " << i << ", beat " << beat;
      EXPECT_EQ(p.upright_start[i], bbb == "left")
          << "q in lateral lead " << i << ", beat " << beat;
    }
    if (bbb == "left") {
      EXPECT_LE(v1_top, 0.1) << "beat " << beat;
      EXPECT_LE(v1_bottom, -0.5) << "beat " << beat;
      // Broad: V6 stays above half its R for 60 ms or more.
      double top = 0.0;
      for (std::int64_t k = b.at(wave::qrs_on); k <= b.at(wave::qrs_off); ++k)
        top = std::max(top, r.at("V6", k));
      EXPECT_GE(longest_beyond(r, "V6", b.at(wave::qrs_on), b.at(wave::qrs_off), top / 2.0), 60.0)
          << "beat " << beat;
    }
  }
}

// The secondary ST-T change: the T wave points against the end of the QRS.
// In a right block the T in V1, I and V6 has the sign opposite to the
// terminal deflection there (the R' of V1, the S of I and V6); in a left
// block, opposite to the net QRS in I, aVL, V1, V5 and V6.
TEST_P(BundleBranchBlock, TurnsItsTWaveAgainstTheLateQrs) {
  const block_case& c = GetParam();
  if (!*c.bbb) GTEST_SKIP() << "a normal T follows its QRS in these leads";
  const leads_record r = block_record(c);
  const bool right = std::string(c.bbb) == "right";
  const std::vector<std::string> leads =
      right ? std::vector<std::string>{"V1", "I", "V6"}
            : std::vector<std::string>{"I", "aVL", "V1", "V5", "V6"};
  for (const auto& [beat, b] : r.beats()) {
    if (!whole(b)) continue;
    for (const std::string& name : leads) {
      const double t_area = r.area(name, b.at(wave::t_on), b.at(wave::t_off));
      const double qrs =
          right
              ? deflections_of(r, name, b.at(wave::qrs_on), b.at(wave::qrs_off), 0.05).back().value
              : r.area(name, b.at(wave::qrs_on), b.at(wave::qrs_off));
      EXPECT_LT(t_area * qrs, 0.0) << name << ", beat " << beat;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BundleBranchBlock,
    testing::Values(block_case{"", 60, beat_type::normal},
                    block_case{"right", 60, beat_type::right_bundle_branch_block},
                    block_case{"right", 120, beat_type::right_bundle_branch_block},
                    block_case{"left", 60, beat_type::left_bundle_branch_block},
                    block_case{"left", 120, beat_type::left_bundle_branch_block}));

// Ectopic beats keep their own labels and shapes in a block: a ventricular
// beat is still V (its width its own), a premature atrial beat A, with the
// blocked QRS after its P.
TEST(BundleBranchBlockBeats, KeepTheEctopicBeatsLabelsAndShapes) {
  const leads_record r(settings_of(
      {{"leads", "12"}, {"duration", "10"}, {"bbb", "left"}, {"pvc_at", "4"}, {"pac_at", "7"}}));
  const auto beats = r.beats();
  std::map<std::int64_t, beat_type> label;
  for (const fiducial& f : r.record.fiducials) label[f.beat] = f.type;
  for (const auto& [beat, type] : label) {
    const beat_type want = beat == 4   ? beat_type::ventricular
                           : beat == 7 ? beat_type::atrial
                                       : beat_type::left_bundle_branch_block;
    EXPECT_EQ(type, want) << "beat " << beat;
  }
  const auto& atrial = beats.at(7);
  EXPECT_NEAR(r.ms(atrial.at(wave::qrs_off) - atrial.at(wave::qrs_on)), 140.0, 2.5);
  const auto& ventricular = beats.at(4);
  EXPECT_NEAR(r.ms(ventricular.at(wave::qrs_off) - ventricular.at(wave::qrs_on)), 144.0, 3.0);
}

// Under every rhythm the block widens the beats conducted through the
// bundles (sinus through AV block, flutter, junctional escape) to 140 ms
// with the block's label where the beat was normal, and leaves a
// ventricular rhythm's beats their own: V, at least 140 ms from its own
// width rules.
struct rhythm_block_case {
  const char* rhythm;
  const char* bbb;
  beat_type conducted;  // the label of the beats the block widens
};
void PrintTo(const rhythm_block_case& c, std::ostream* os) { *os << c.rhythm << " " << c.bbb; }

class BlockUnderRhythm : public testing::TestWithParam<rhythm_block_case> {};

TEST_P(BlockUnderRhythm, WidensTheConductedBeatsAndKeepsTheirLabels) {
  const rhythm_block_case& c = GetParam();
  const leads_record r(settings_of({{"leads", "12"},
                                    {"rate", "500"},
                                    {"duration", "10"},
                                    {"rhythm", std::string(c.rhythm) + ":10"},
                                    {"bbb", c.bbb}}));
  const auto types = r.types();
  int widened = 0;
  for (const auto& [beat, b] : r.beats()) {
    if (!b.count(wave::qrs_on) || !b.count(wave::qrs_off)) continue;
    const double width = r.ms(b.at(wave::qrs_off) - b.at(wave::qrs_on));
    const beat_type type = types.at(beat);
    if (type == beat_type::ventricular) {
      EXPECT_GE(width, 140.0) << "beat " << beat;
      continue;
    }
    EXPECT_EQ(type, c.conducted) << "beat " << beat;
    EXPECT_NEAR(width, 140.0, 2.5) << "beat " << beat;
    ++widened;
  }
  EXPECT_GE(widened, c.conducted == beat_type::ventricular ? 0 : 5);
}

INSTANTIATE_TEST_SUITE_P(
    Rhythms, BlockUnderRhythm,
    testing::Values(rhythm_block_case{"avb1", "left", beat_type::left_bundle_branch_block},
                    rhythm_block_case{"wenckebach", "right", beat_type::right_bundle_branch_block},
                    rhythm_block_case{"mobitz2", "left", beat_type::left_bundle_branch_block},
                    rhythm_block_case{"afl", "right", beat_type::right_bundle_branch_block},
                    rhythm_block_case{"af", "left", beat_type::left_bundle_branch_block},
                    rhythm_block_case{"junctional", "right", beat_type::junctional_escape},
                    rhythm_block_case{"chb", "left", beat_type::junctional_escape},
                    rhythm_block_case{"vt", "left", beat_type::ventricular}));

// ---- ST levels --------------------------------------------------------------

struct st_case {
  const char* what;
  const char* st;
  double bpm;
  const char* bbb;
  const char* emg;  // "": no noise
};
void PrintTo(const st_case& c, std::ostream* os) { *os << c.what; }

class StLevels : public testing::TestWithParam<st_case> {};

std::map<std::string, double> levels_asked(const std::string& text) {
  std::map<std::string, double> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find(',', pos), text.size());
    const std::string item = text.substr(pos, end - pos);
    const std::size_t eq = item.find('=');
    out[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

// At J + 60 ms (the sample 60 ms after QRS_off) each lead named is at its
// level above the same run without ST, within 0.1 uV; in a clean record
// whose own ST is isoelectric, its level above the PR segment is the level
// asked within 0.01 mV. Every lead not named is bit for bit the run without
// ST, noise and all, and so is every lead from P_on to the J point.
TEST_P(StLevels, SetTheNamedLeadsAtJPlus60AndLeaveTheOthersAlone) {
  const st_case& c = GetParam();
  setting_list plain = {
      {"leads", "12"}, {"rate", "500"}, {"duration", "10"}, {"hr", std::to_string(c.bpm)}};
  if (*c.bbb) plain.push_back({"bbb", c.bbb});
  if (*c.emg) plain.push_back({"emg", c.emg});
  setting_list with_st = plain;
  with_st.push_back({"st", c.st});
  const leads_record a(settings_of(plain)), b(settings_of(with_st));
  ASSERT_EQ(a.record.fiducials, b.record.fiducials);
  const std::map<std::string, double> asked = levels_asked(c.st);
  const bool isoelectric_st = !*c.bbb && !*c.emg;
  const auto beats = b.beats();
  for (const auto& [name, v] : b.lead) {
    if (!asked.count(name)) {
      EXPECT_EQ(v, a.lead.at(name)) << name << " is not named";
      continue;
    }
    int measured = 0;
    for (const auto& [beat, f] : beats) {
      if (!whole(f)) continue;
      ++measured;
      const std::int64_t j60 = f.at(wave::qrs_off) + b.samples_in(60.0);
      EXPECT_NEAR(b.at(name, j60) - a.at(name, j60), asked.at(name), 1e-7)
          << name << ", beat " << beat;
      if (isoelectric_st) {
        const std::int64_t pr_segment = (f.at(wave::p_off) + f.at(wave::qrs_on)) / 2;
        EXPECT_NEAR(b.at(name, j60) - b.at(name, pr_segment), asked.at(name), 0.01)
            << name << ", beat " << beat;
      }
      // QRS_off is the sample nearest J: the one before it is the last one
      // wholly before the ST deviation begins.
      for (std::int64_t k = f.at(wave::p_on); k < f.at(wave::qrs_off); ++k)
        ASSERT_EQ(b.at(name, k), a.at(name, k)) << name << " before J, beat " << beat;
    }
    EXPECT_GE(measured, 7) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, StLevels,
    testing::Values(st_case{"inferior_injury", "II=0.2,III=0.2,aVF=0.2", 60, "", ""},
                    st_case{"anterior_injury_fast", "V1=0.3,V2=0.4,V3=0.35,V4=0.2", 110, "", ""},
                    st_case{"lateral_depression_with_noise", "I=-0.1,aVL=-0.1,V5=-0.15,V6=-0.15",
                            75, "", "0.03"},
                    st_case{"over_a_left_block", "V2=0.5,X=0.1", 60, "left", ""}),
    [](const testing::TestParamInfo<st_case>& info) { return std::string(info.param.what); });

// The levels are added lead by lead after the leads are formed: the limb
// relations hold exactly when the levels obey them (an inferior injury with
// its reciprocal aVR and aVL), and otherwise differ by exactly the levels'
// own mismatch at J + 60 ms.
TEST(StLevelsAndLimbRelations, HoldWhenTheLevelsObeyThemAndDifferByTheMismatchOtherwise) {
  const auto worst_relation = [](const leads_record& r, std::int64_t k) {
    const double I = r.at("I", k), II = r.at("II", k);
    return std::max(
        {std::fabs(r.at("III", k) - (II - I)), std::fabs(r.at("aVR", k) + (I + II) / 2.0),
         std::fabs(r.at("aVL", k) - (I - II / 2.0)), std::fabs(r.at("aVF", k) - (II - I / 2.0))});
  };
  const leads_record obeying(settings_of({{"leads", "12"},
                                          {"duration", "8"},
                                          {"st", "I=0,II=0.2,III=0.2,aVR=-0.1,aVL=-0.1,aVF=0.2"}}));
  double worst = 0.0;
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(obeying.lead.at("I").size()); ++k)
    worst = std::max(worst, worst_relation(obeying, k));
  EXPECT_LE(worst, 1e-9);

  // III named alone: III - (II - I) is III's level at J + 60, aVR and the
  // rest hold.
  const leads_record alone(settings_of({{"leads", "12"}, {"duration", "8"}, {"st", "III=0.25"}}));
  int measured = 0;
  for (const auto& [beat, f] : alone.beats()) {
    if (!whole(f)) continue;
    ++measured;
    const std::int64_t j60 = f.at(wave::qrs_off) + alone.samples_in(60.0);
    const double I = alone.at("I", j60), II = alone.at("II", j60);
    EXPECT_NEAR(alone.at("III", j60) - (II - I), 0.25, 1e-7) << "beat " << beat;
    EXPECT_NEAR(alone.at("aVF", j60), II - I / 2.0, 1e-9) << "beat " << beat;
  }
  EXPECT_GE(measured, 6);
}

// ---- Long QT ----------------------------------------------------------------

struct qt_case {
  double qtc, bpm;
  const char* bbb;
};
void PrintTo(const qt_case& c, std::ostream* os) {
  *os << "qtc " << c.qtc << " at " << c.bpm << " bpm" << (*c.bbb ? " with bbb " : "") << c.bbb;
}

class LongQt : public testing::TestWithParam<qt_case> {};

// QT from QRS_on to T_off follows QTc x RR^(1/3) (QTc by Fridericia within
// 10 ms of the one asked, beat by beat), the T wave ends on the signal
// within 15 ms of T_off (a long T's smooth tail lies under 2 uV for its
// last 12 ms or so), and the T still ends before the next QRS.
TEST_P(LongQt, LengthensTheQtToTheQtcAsked) {
  const qt_case& c = GetParam();
  setting_list s = {{"leads", "12"},
                    {"rate", "500"},
                    {"duration", "10"},
                    {"hr", std::to_string(c.bpm)},
                    {"qtc", std::to_string(c.qtc)}};
  if (*c.bbb) s.push_back({"bbb", c.bbb});
  const leads_record r(settings_of(s));
  const double rr = 60.0 / c.bpm;
  const auto beats = r.beats();
  int measured = 0;
  for (const auto& [beat, b] : beats) {
    if (!whole(b)) continue;
    ++measured;
    const double qt = r.ms(b.at(wave::t_off) - b.at(wave::qrs_on));
    EXPECT_NEAR(qt / std::cbrt(rr), c.qtc, 10.0) << "beat " << beat;
    const std::int64_t t_end = r.walk_to_quiet(b.at(wave::t), +1, 0.002);
    EXPECT_LE(std::fabs(r.ms(t_end - b.at(wave::t_off))), 15.0) << "beat " << beat;
    if (beats.count(beat + 1) && beats.at(beat + 1).count(wave::qrs_on)) {
      EXPECT_LT(b.at(wave::t_off), beats.at(beat + 1).at(wave::qrs_on)) << "beat " << beat;
    }
  }
  EXPECT_GE(measured, static_cast<int>(10.0 / rr) - 2);
}

INSTANTIATE_TEST_SUITE_P(Qtc, LongQt,
                         testing::Values(qt_case{500, 60, ""}, qt_case{550, 60, ""},
                                         qt_case{600, 60, ""}, qt_case{500, 100, ""},
                                         qt_case{600, 80, ""}, qt_case{560, 75, "right"}));

// ---- Settings ---------------------------------------------------------------

struct refusal_case {
  setting_list settings;
  const char* says;
};

// Settings that cannot make a beat are refused with the reason, naming the
// block's QRS where it takes the room; the block and the ST levels need
// leads like every other setting of the heart.
TEST(ConductionSettings, RefuseWhatCannotBeDrawnWithTheReason) {
  const std::vector<refusal_case> cases = {
      {{{"bbb", "left"}}, "bbb (none, left or right) shapes the heart of leads: give leads too"},
      {{{"st", "II=0.1"}}, "st (as II=0.2,III=0.2,aVF=0.2; each -1 to 1 mV) shapes the heart"},
      {{{"leads", "12"}, {"hr", "130"}, {"qtc", "600"}},
       "qtc 600 at 130 bpm gives a QT of 464 ms: the T wave would still run when the next QRS "
       "begins (RR 462 ms)"},
      {{{"leads", "12"}, {"hr", "180"}, {"qtc", "300"}, {"qrs", "200"}, {"bbb", "left"}},
       "qtc 300 and qrs 200 with bbb left (a QRS of 250 ms) leave no room for a T wave at 180 "
       "bpm"},
      {{{"leads", "12"}, {"hr", "190"}, {"pr", "260"}, {"qrs", "120"}, {"bbb", "right"}},
       "pr 260 and qrs 120 with bbb right (a QRS of 170 ms) at 190 bpm do not fit in one RR"},
  };
  for (const refusal_case& c : cases) {
    const auto why = check_settings(settings_of(c.settings));
    ASSERT_TRUE(why.has_value()) << c.says;
    EXPECT_NE(why->find(c.says), std::string::npos) << *why;
  }
  // A long QT at a rate it fits is drawn.
  EXPECT_FALSE(check_settings(settings_of({{"leads", "12"}, {"hr", "110"}, {"qtc", "600"}})));
  EXPECT_FALSE(check_settings(settings_of({{"leads", "12"}, {"bbb", "right"}, {"qtc", "560"}})));
}

// The heart's default record stays as it was before the blocks and ST
// levels existed: its frames and ground truth, bit for bit (the record of
// the heart whose P is 0.15 mV in lead II, made without these settings).
TEST(HeartDefault, StaysBitForBit) {
  const leads_record r(settings_of({{"leads", "12"}, {"rate", "500"}, {"duration", "10"}}));
  EXPECT_EQ(test::sha256_of_doubles_le(r.record.samples()),
            "4e8ffb5b2614fac07d3660f3c25e3813a04061e816ea4136f21072563df9e26c");
  std::vector<double> truth;
  for (const fiducial& f : r.record.fiducials) {
    truth.push_back(static_cast<double>(f.sample));
    truth.push_back(static_cast<double>(f.kind));
    truth.push_back(static_cast<double>(f.beat));
    truth.push_back(static_cast<double>(f.type));
  }
  EXPECT_EQ(test::sha256_of_doubles_le(truth),
            "0b6d62d955e7f28e19e55bb9ffad106f0731e18c898454154b62aec9d45ad28d");
}

}  // namespace
}  // namespace dalvo
