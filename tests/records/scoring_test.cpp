// Tests of the beat-by-beat scoring: small hand-made annotator pairs whose
// counts are known (shifts inside and outside the window, missed and extra
// beats, ectopic beats called otherwise), the label classes and the figures.
#include "records/scoring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalvo {
namespace {

// Beats at 1 s intervals at 100 Hz, labelled by the letters of `labels`.
std::vector<beat_mark> beats(const std::string& labels, std::vector<std::int64_t> shifts = {}) {
  std::vector<beat_mark> out;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    // A list of shifts shorter than the labels leaves the remaining beats in place, so a case
    // spells out shifts only up to its last moved beat.
    const std::int64_t shift = k < shifts.size() ? shifts[k] : 0;
    // The first beat stands at sample 100, not at 0. "NNN" with shifts {0, 16, -16} gives samples
    // 100, 216 and 284.
    out.push_back({100 * static_cast<std::int64_t>(k + 1) + shift, labels[k]});
  }
  return out;
}

struct score_case {
  const char* what;
  std::vector<beat_mark> reference, test;
  // Each holds true positives, false negatives and false positives, in that order; {} expects no
  // beats of that class on either side.
  detection_counts qrs, veb, sveb;
  std::int64_t first = 0;
};

TEST(ScoreBeats, CountsWhatTheFixturesHold) {
  // The window includes its edge: a shift of 15 either way still matches, while one of 16 counts
  // twice, as a missed beat and as an extra one.
  const std::int64_t window = 15;  // 0.15 s at 100 Hz
  const std::vector<score_case> cases = {
      {"the same beats", beats("NNVNA"), beats("NNVNA"), {5, 0, 0}, {1, 0, 0}, {1, 0, 0}},
      {"shifted inside the window, both ways",
       beats("NNNN"),
       beats("NNNN", {14, -14, 15, -15}),
       {4, 0, 0},
       {},
       {}},
      {"shifted just outside the window",
       beats("NNN"),
       beats("NNN", {0, 16, -16}),
       {1, 2, 2},
       {},
       {}},
      {"a beat missed", beats("NNNN"), {{100, 'N'}, {200, 'N'}, {400, 'N'}}, {3, 1, 0}, {}, {}},
      {"an extra beat",
       beats("NNN"),
       {{100, 'N'}, {150, 'N'}, {200, 'N'}, {300, 'N'}},
       {3, 0, 1},
       {},
       {}},
      {"a V called N", beats("NVN"), beats("NNN"), {3, 0, 0}, {0, 1, 0}, {}},
      {"an N called V", beats("NNN"), beats("NVN"), {3, 0, 0}, {0, 0, 1}, {}},
      {"a missed V and an extra V",
       beats("NVNN"),
       {{100, 'N'}, {300, 'N'}, {350, 'V'}, {400, 'N'}},
       {3, 1, 1},
       {0, 1, 1},
       {}},
      {"an A called V, an E called V",
       beats("NAEN"),
       beats("NVVN"),
       {4, 0, 0},
       {1, 0, 1},
       {0, 1, 0}},
      {"S classes: A, a, J, S; the other classes are not S",
       beats("AaJSNLRejFQ"),
       beats("SSSSAAAAAAA"),
       {11, 0, 0},
       {},
       {4, 0, 7}},
      {"of two test beats in a window the closer is matched",
       {{100, 'V'}},
       {{88, 'N'}, {97, 'V'}},
       {1, 0, 1},
       {1, 0, 0},
       {}},
      {"a test beat goes to the closer of two references",
       {{100, 'N'}, {110, 'V'}},
       {{108, 'V'}},
       {1, 1, 0},
       {1, 0, 0},
       {}},
      {"beats before the start are left out",
       beats("VVNN"),
       beats("NNNN", {0, 0, 40}),
       {1, 1, 1},
       {},
       {},
       250},
      {"no test beats", beats("NVN"), {}, {0, 3, 0}, {0, 1, 0}, {}},
      {"no reference beats", {}, beats("NV"), {0, 0, 2}, {0, 0, 1}, {}},
  };
  for (const score_case& c : cases) {
    // QRS counts pair beats by time whatever their labels, while VEB and SVEB counts also compare
    // the classes. An A called V is thus a QRS hit, a missed SVEB and no false VEB. With a start
    // of 250 the beats at 100 and 200 drop out on both sides; 300 against 340 is a miss and an
    // extra, and 400 matches, giving {1, 1, 1}.
    const beat_score s = score_beats(c.reference, c.test, window, c.first);
    EXPECT_EQ(s.qrs, c.qrs) << c.what << ": QRS " << s.qrs.tp << "/" << s.qrs.fn << "/" << s.qrs.fp;
    EXPECT_EQ(s.veb, c.veb) << c.what << ": VEB " << s.veb.tp << "/" << s.veb.fn << "/" << s.veb.fp;
    EXPECT_EQ(s.sveb, c.sveb) << c.what << ": SVEB " << s.sveb.tp << "/" << s.sveb.fn << "/"
                              << s.sveb.fp;
  }
}

TEST(ScoreBeats, SensitivityAndPredictivityAreFractionsOrNothingWithoutADenominator) {
  // Sensitivity is 3 / (3 + 1) = 0.75 and predictivity 3 / (3 + 2) = 0.6.
  const detection_counts c{3, 1, 2};
  EXPECT_DOUBLE_EQ(*c.se(), 0.75);
  EXPECT_DOUBLE_EQ(*c.ppv(), 0.6);
  EXPECT_EQ(detection_counts{}.se(), std::nullopt);
  // No test beat at all leaves predictivity without a denominator, but the two missed beats still
  // give sensitivity one: 0 / 2 is a real zero, not nothing.
  EXPECT_EQ((detection_counts{0, 2, 0}.ppv()), std::nullopt);
  EXPECT_DOUBLE_EQ(*(detection_counts{0, 2, 0}.se()), 0.0);
  beat_score gross;
  // All nine counts differ, so a sum that mixed up two fields or two classes would show.
  gross += beat_score{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  gross += beat_score{{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  EXPECT_EQ(gross, (beat_score{{11, 22, 33}, {44, 55, 66}, {77, 88, 99}}));
}

TEST(BeatClass, FollowsTheStandardsMapping) {
  // The standard's table, then the codes it predates (B, n with their kin
  // in N, r a premature ventricular beat).
  const std::vector<std::pair<std::string, beat_class>> table = {
      {"NLRej", beat_class::n}, {"AaJS", beat_class::s}, {"VE", beat_class::v},
      {"F", beat_class::f},     {"/fQ?", beat_class::q}, {"Bn", beat_class::n},
      {"r", beat_class::v}};
  for (const auto& [labels, expected] : table)
    for (char label : labels) EXPECT_EQ(beat_class_of(label), expected) << label;
}

}  // namespace
}  // namespace dalvo
