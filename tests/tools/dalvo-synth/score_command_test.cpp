// Tests of `dalvo-synth score` end to end: the real program scoring files
// it wrote itself and hand-made ones whose counts are known, in the table
// and in JSON, per record and gross; and the files and rates it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using test::temp_dir;
using ::testing::AllOf;
using ::testing::HasSubstr;

// The capture directory is separate from the test's own `dir` and lasts only for this call, so a
// test reads the outcome's status, out and err rather than files under it.
test::program_outcome synth(const std::vector<std::string>& args) {
  temp_dir capture;
  return test::run_program(DALVO_SYNTH_BIN, args, capture.path());
}

// A nonzero exit is recorded by EXPECT and does not stop here, since ASSERT cannot be used in a
// function that returns a value. Output that is not JSON, such as none at all, then makes parse
// throw, which ends the test as a failure.
nlohmann::json score_json(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"score", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = synth(all);
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// Beats every second at 100 Hz, by label, each moved by its shift.
std::string beats_csv(const std::string& labels, const std::vector<int>& shifts = {}) {
  std::string text = "sample,label\n";
  // Label k lands on sample 100(k + 1) plus its shift, so "NNVNN" puts the V at 300. The shifts
  // may be fewer than the labels; beats past their end stay in place.
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const int shift = k < shifts.size() ? shifts[k] : 0;
    text += std::to_string(100 * static_cast<int>(k + 1) + shift) + "," + labels[k] + "\n";
  }
  return text;
}

TEST(ScoreCommand, ARecordScoredAgainstItsOwnTruthIsPerfectInEveryForm) {
  temp_dir dir;
  // The fixed seed asks for the same record each time. The loop below reads rec.atr and truth.csv,
  // so a failed run must end the test at once.
  const auto made = synth({"--duration", "60", "--pvc", "0.15", "--pac", "0.1", "--seed", "4", "-o",
                           dir / "rec.hea", "--annotations", dir / "truth.csv"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The .atr against itself, and the annotation CSV (its R rows and labels)
  // against the .atr: one truth written twice.
  for (const std::string& test : {dir / "rec.atr", dir / "truth.csv"}) {
    // No --rate is given, so the rate has to come from the header beside the reference, also when
    // the test file is a CSV.
    const nlohmann::json j = score_json({"--reference", dir / "rec.atr", "--test", test});
    // A lower bound on the matches is needed because zero misses and zero extras would also hold
    // if no beat had been read.
    EXPECT_GT(j["tp"], 50);
    EXPECT_EQ(j["fn"], 0);
    EXPECT_EQ(j["fp"], 0);
    EXPECT_EQ(j["se"], 1.0);
    EXPECT_EQ(j["ppv"], 1.0);
    EXPECT_GT(j["veb"]["tp"], 0) << "the record has PVCs";
    EXPECT_EQ(j["veb"]["se"], 1.0);
    EXPECT_EQ(j["veb"]["ppv"], 1.0);
    EXPECT_GT(j["sveb"]["tp"], 0) << "the record has PACs";
    EXPECT_EQ(j["sveb"]["se"], 1.0);
    // The size is asserted first because indexing a const JSON array past its end is undefined.
    ASSERT_EQ(j["records"].size(), 1u);
    EXPECT_EQ(j["records"][0]["rate"], 256.0) << "from rec.hea";
  }
  const auto table = synth({"score", "--reference", dir / "rec.atr", "--test", dir / "rec.atr"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = test::lines_of(table.out);
  // One record gives a heading and one row; the gross row is expected only in the test with two
  // records.
  ASSERT_EQ(lines.size(), 2u) << table.out;
  EXPECT_THAT(lines[0], AllOf(HasSubstr("record"), HasSubstr("Se %"), HasSubstr("VEB +P")));
  EXPECT_THAT(lines[1], AllOf(HasSubstr(dir / "rec.atr"), HasSubstr("100.00")));
}

// With the default window of 15 samples at 100 Hz, record one pairs 100 with 114 but not 400 with
// 416, which is one miss and one extra beside four matches. In record two the beat at 200 has no
// partner, and the V at 250 is 50 samples from its nearest neighbours.
TEST(ScoreCommand, HandMadeRecordsGiveTheirKnownCountsPerRecordAndGross) {
  temp_dir dir;
  // One: a beat shifted inside the window (0.14 s), one outside (0.16 s),
  // a V called N. Two: a missed beat and an extra V.
  test::write_file(dir / "one.csv", beats_csv("NNVNN"));
  test::write_file(dir / "one_test.csv", beats_csv("NNNNN", {14, 0, 0, 16}));
  test::write_file(dir / "two.csv", beats_csv("NNNN"));
  test::write_file(dir / "two_test.csv", "sample,label\n100,N\n250,V\n300,N\n400,N\n");
  // Files pair by position: the first reference with the first test, the second with the second.
  const nlohmann::json j =
      score_json({"--rate", "100", "--reference", dir / "one.csv", dir / "two.csv", "--test",
                  dir / "one_test.csv", dir / "two_test.csv"});
  ASSERT_EQ(j["records"].size(), 2u);
  const nlohmann::json& one = j["records"][0];
  EXPECT_EQ(one["reference"], dir / "one.csv");
  // Beats match by time whatever their labels: the V at 300 met by an N is one of these four, and
  // is counted as missed only under veb.
  EXPECT_EQ(one["tp"], 4);
  EXPECT_EQ(one["fn"], 1);
  EXPECT_EQ(one["fp"], 1);
  EXPECT_EQ(one["veb"]["fn"], 1);
  // Sensitivity is 0 / (0 + 1), a true zero, while predictivity would be 0 / 0 and so is null
  // rather than a number.
  EXPECT_EQ(one["veb"]["se"], 0.0);
  EXPECT_EQ(one["veb"]["ppv"], nullptr) << "no test V: no predictivity";
  const nlohmann::json& two = j["records"][1];
  EXPECT_EQ(two["tp"], 3);
  EXPECT_EQ(two["fn"], 1);
  EXPECT_EQ(two["fp"], 1);
  EXPECT_EQ(two["veb"]["fp"], 1);
  // Gross: the counts pooled.
  EXPECT_EQ(j["tp"], 7);
  EXPECT_EQ(j["fn"], 2);
  EXPECT_EQ(j["fp"], 2);
  // Pooling gives 7 / (7 + 2) = 0.778. The mean of the records' own 4/5 and 3/4 would be 0.775, so
  // this check tells the two ways apart.
  EXPECT_DOUBLE_EQ(j["se"].get<double>(), 7.0 / 9.0);
  EXPECT_DOUBLE_EQ(j["ppv"].get<double>(), 7.0 / 9.0);
  EXPECT_EQ(j["veb"]["tp"], 0);
  EXPECT_EQ(j["veb"]["fn"], 1);
  EXPECT_EQ(j["veb"]["fp"], 1);

  // A wider window takes the 0.16 s shift; --start 4.5 leaves four beats out.
  EXPECT_EQ(score_json({"--rate", "100", "--window", "0.2", "--reference", dir / "one.csv",
                        "--test", dir / "one_test.csv"})["tp"],
            5);
  // The start falls on sample 450, so the missed beat at 400 no longer counts against the score
  // and only the pair at 500 is left.
  const nlohmann::json late = score_json({"--rate", "100", "--start", "4.5", "--reference",
                                          dir / "one.csv", "--test", dir / "one_test.csv"});
  EXPECT_EQ(late["tp"], 1);
  EXPECT_EQ(late["fn"], 0);

  const auto table = synth({"score", "--rate", "100", "--reference", dir / "one.csv",
                            dir / "two.csv", "--test", dir / "one_test.csv", dir / "two_test.csv"});
  const std::vector<std::string> lines = test::lines_of(table.out);
  ASSERT_EQ(lines.size(), 4u) << table.out;
  // The gross row follows the heading and the two records, and shows the pooled 7/9 as a
  // percentage.
  EXPECT_THAT(lines[3], AllOf(HasSubstr("gross"), HasSubstr("77.78")));
}

struct seconds_case {
  const char* what;
  // These are kept as text and passed on unchanged, so the rounding under test starts from the
  // program's own reading of the decimals.
  std::string rate, window, start;
  std::string reference, test;  // CSV rows after the header
  int tp, fn, fp;
};

// The window's edge counts as inside: at 360 Hz it is 54 samples, and 1000 - 946 = 54 matches. At
// 125 Hz it is 18.75 samples, so 19 off does not. A start of 0.104 s is sample 10.4, which drops
// the beat at 10 without a miss; a start of 0.07 s keeps the beat at 7, which then counts as
// missed.
TEST(ScoreCommand, TheWindowAndTheStartAreKeptInSecondsAtAnyRate) {
  // At 250 Hz 0.15 s is 37.5 samples: 37 samples off lie inside, 38 (152
  // ms) outside. Products a rounding error off a whole number count as it:
  // 0.29 * 100 is 28.999..., 0.07 * 100 is 7.000...1.
  const std::vector<seconds_case> cases = {
      {"148 ms off at 250 Hz", "250", "0.15", "0", "1000\n", "1037\n", 1, 0, 0},
      {"152 ms off at 250 Hz", "250", "0.15", "0", "1000\n", "1038\n", 0, 1, 1},
      {"152 ms off at 125 Hz", "125", "0.15", "0", "1000\n", "981\n", 0, 1, 1},
      {"150 ms off at 360 Hz", "360", "0.15", "0", "1000\n", "946\n", 1, 0, 0},
      {"a window of 0.29 s at 100 Hz", "100", "0.29", "0", "1000\n", "1029\n", 1, 0, 0},
      {"a beat 0.1 s in, a start of 0.104 s", "100", "0.15", "0.104", "10\n200\n", "200\n", 1, 0,
       0},
      {"a beat at the start of 0.07 s", "100", "0.15", "0.07", "7\n200\n", "200\n", 1, 1, 0},
  };
  for (const seconds_case& c : cases) {
    temp_dir dir;
    // The header has no label column, so these files also show that beats can be scored by time
    // alone.
    test::write_file(dir / "ref.csv", "sample\n" + c.reference);
    test::write_file(dir / "test.csv", "sample\n" + c.test);
    const nlohmann::json j =
        score_json({"--rate", c.rate, "--window", c.window, "--start", c.start, "--reference",
                    dir / "ref.csv", "--test", dir / "test.csv"});
    EXPECT_EQ(j["tp"], c.tp) << c.what;
    EXPECT_EQ(j["fn"], c.fn) << c.what;
    EXPECT_EQ(j["fp"], c.fp) << c.what;
  }
}

struct refusal {
  const char* what;
  std::vector<std::string> args;  // file names are made in the test's directory
  // In these cases 1 goes with a file that cannot be read, and 2 with arguments or rates that do
  // not fit together.
  int status;
  // Each text must occur somewhere in the error output; their order is not checked.
  std::vector<std::string> message;
};

TEST(ScoreCommand, RefusesWhatItCannotScoreNamingTheFile) {
  temp_dir dir;
  test::write_file(dir / "a.csv", beats_csv("NNN"));
  test::write_file(dir / "b.csv", beats_csv("NNN"));
  test::write_file(dir / "r256.hea", "r256 1 256 1000\n");
  // The length is given because a string built from the literal alone would stop at its first zero
  // byte and lose the end of the file.
  test::write_file(dir / "r256.atr", std::string("\x0a\x04\x00\x00", 4));  // N at 10
  test::write_file(dir / "r360.hea", "r360 1 360 1000\n");
  test::write_file(dir / "r360.atr", std::string("\x0a\x04\x00\x00", 4));
  // Only the first two bytes of the files above, without the zero pair that closes them.
  test::write_file(dir / "broken.atr", std::string("\x0a\x04", 2));
  // The same call builds the arguments and the expected messages, so a message must repeat the
  // file name just as it was given.
  const auto at = [&](const std::string& name) { return dir / name; };
  const std::vector<refusal> cases = {
      {"a file that is not there",
       {"--rate", "100", "--reference", at("a.csv"), "--test", at("gone.csv")},
       1,
       {"cannot read '" + at("gone.csv") + "'", "No such file"}},
      {"an annotation file cut short",
       {"--reference", at("r256.atr"), "--test", at("broken.atr")},
       1,
       {"cannot read '" + at("broken.atr") + "'"}},
      {"no rate for a CSV",
       {"--reference", at("a.csv"), "--test", at("b.csv")},
       2,
       {at("a.csv"), "--rate"}},
      {"records of different rates",
       {"--reference", at("r256.atr"), at("r360.atr"), "--test", at("r256.atr"), at("r360.atr")},
       2,
       {at("r360.atr"), "256 Hz", "360 Hz"}},
      {"a test beside a header of another rate",
       {"--reference", at("r256.atr"), "--test", at("r360.atr")},
       2,
       {at("r360.atr"), "360 Hz"}},
      {"a --rate the header contradicts",
       {"--rate", "250", "--reference", at("r256.atr"), "--test", at("r256.atr")},
       2,
       {at("r256.atr"), "250 Hz"}},
      {"unpaired files",
       {"--rate", "100", "--reference", at("a.csv"), at("b.csv"), "--test", at("a.csv")},
       2,
       {"--reference names 2 files and --test 1 file: they are paired"}},
      {"no test", {"--reference", at("a.csv")}, 2, {"--test"}},
      {"a window of 0",
       {"--rate", "100", "--window", "0", "--reference", at("a.csv"), "--test", at("b.csv")},
       2,
       {"--window"}},
  };
  for (const refusal& c : cases) {
    std::vector<std::string> args = {"score"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = synth(args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    // A refusal leaves standard output empty, so a reader of the results never gets part of a
    // table.
    EXPECT_TRUE(r.out.empty()) << c.what;
    // Exactly one line is allowed, so an additional warning fails the case too.
    EXPECT_EQ(test::lines_of(r.err).size(), 1u) << c.what << ": " << r.err;
    for (const std::string& text : c.message) EXPECT_THAT(r.err, HasSubstr(text)) << c.what;
  }
}

}  // namespace
}  // namespace dalvo
