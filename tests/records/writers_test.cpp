// Tests of the text and raw writers: the bytes dalvo-synth prints, the
// annotation and RR tables, raw floats, and the choice by extension.
#include "records/writers.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "records/record_dir.h"

extern char** environ;

namespace dalvo {
namespace {

using ::testing::ElementsAre;

#ifdef DALVO_SYNTH_BIN
// What dalvo-synth prints on standard output with `args`.
std::string synth_stdout(const test::record_dir& dir, std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(DALVO_SYNTH_BIN)};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = dir / "stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, DALVO_SYNTH_BIN, &actions, nullptr, argv.data(), environ) == 0)
    ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dalvo-synth failed";
  return test::read_file(out);
}

std::vector<double> doubles_from_hex_lines(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::uint64_t bits = 0;
    for (int byte = 0; byte < 8; ++byte)
      bits |= std::stoull(line.substr(2 * byte, 2), nullptr, 16) << (8 * byte);
    values.push_back(std::bit_cast<double>(bits));
  }
  return values;
}

TEST(CsvWriter, WritesTheVeryBytesDalvoSynthPrints) {
  // 360 Hz: k * (1/360) and k / 360 differ in the last bit for some k, and
  // the text shows it.
  for (const char* rate : {"256", "360"}) {
    SCOPED_TRACE(rate);
    test::record_dir dir;
    const std::vector<std::string> run{"--rate", rate, "--hr", "97", "--count", "3000"};
    auto args = run;
    args.insert(args.end(), {"--format", "f64hex"});
    const std::vector<double> samples = doubles_from_hex_lines(synth_stdout(dir, args));
    ASSERT_EQ(samples.size(), 3000u);
    record_view view;
    view.samples = samples;
    view.rate = std::stod(rate);
    write_csv(dir / "ecg.csv", view);
    args = run;
    args.insert(args.end(), {"--format", "csv"});
    EXPECT_TRUE(test::read_file(dir / "ecg.csv") == synth_stdout(dir, args));
  }
}
#endif

TEST(CsvWriter, EveryKindOfDoubleIsWrittenAsPrintfWritesIt) {
  // The rows are made without printf; their text must still be "%.17g".
  const std::vector<double> samples{
      0.0, -0.0,       5e-324, 2.2250738585072014e-308, 1e-300, 1.7976931348623157e308,
      0.1, -1.0 / 3.0, 1e16,   123456789012345680.0,    1e-5,   0.0001,
      -2.5};
  record_view view;
  view.samples = samples;
  view.rate = 3.0;
  std::string expected = "time_s,ecg_mv\n";
  for (std::size_t k = 0; k < samples.size(); ++k) {
    char row[128];
    std::snprintf(row, sizeof row, "%.17g,%.17g\n", static_cast<double>(k) * (1.0 / 3.0),
                  samples[k]);
    expected += row;
  }
  EXPECT_EQ(csv_text(view), expected);
}

TEST(CsvWriter, WritesControllerStripsWithExactTimesAndFloatDigits) {
  const std::vector<double> samples{0.5, static_cast<double>(-0.4f), 1.2345678901};
  record_view view;
  view.samples = samples;
  test::record_dir dir;
  write_csv(dir / "s.csv", view, {.samples_are_float = true, .time_decimals = 8});
  EXPECT_EQ(test::read_file(dir / "s.csv"),
            "time_s,ecg_mv\n"
            "0.00000000,0.5\n"
            "0.00390625,-0.400000006\n"
            "0.00781250,1.23456789\n");
}

// A record at 360 Hz: beat 0 holds S and T, beat 1 all five waves, the R of
// beat 1 a premature ventricular one.
const fiducial some_fiducials[] = {
    {5, wave::s, 0, beat_type::normal},        {90, wave::t, 0, beat_type::normal},
    {250, wave::p, 1, beat_type::normal},      {300, wave::q, 1, beat_type::normal},
    {306, wave::r, 1, beat_type::ventricular}, {312, wave::s, 1, beat_type::normal},
    {400, wave::t, 1, beat_type::atrial},
};

TEST(AnnotationCsv, OneRowPerFiducialWithTimesInSecondsAndOptionallyTheBeatClass) {
  record_view view;
  view.rate = 360.0;
  view.fiducials = some_fiducials;
  test::record_dir dir;
  write_annotations_csv(dir / "a.csv", view);
  EXPECT_EQ(test::read_file(dir / "a.csv"),
            "sample,time_s,wave,beat\n"
            "5,0.013888888888888888,S,0\n"
            "90,0.25,T,0\n"
            "250,0.69444444444444442,P,1\n"
            "300,0.83333333333333337,Q,1\n"
            "306,0.84999999999999998,R,1\n"
            "312,0.8666666666666667,S,1\n"
            "400,1.1111111111111112,T,1\n");
  write_annotations_csv(dir / "b.csv", view, {.with_label = true});
  const std::string labelled = test::read_file(dir / "b.csv");
  EXPECT_EQ(labelled.substr(0, labelled.find('\n', labelled.find('\n') + 1) + 1),
            "sample,time_s,wave,beat,label\n5,0.013888888888888888,S,0,N\n");
  EXPECT_NE(labelled.find("\n306,0.84999999999999998,R,1,V\n"), std::string::npos) << labelled;
  EXPECT_NE(labelled.find("\n400,1.1111111111111112,T,1,A\n"), std::string::npos) << labelled;
}

TEST(RrCsv, OneRowPerBeatWithRoundTripTimes) {
  const rr_row rows[] = {{1, 306, 306.0 / 360.0, 0.82}, {2, 611, 611.0 / 360.0, 1.0 / 3.0}};
  test::record_dir dir;
  write_rr_csv(dir / "rr.csv", rows);
  EXPECT_EQ(test::read_file(dir / "rr.csv"),
            "beat,r_sample,r_time_s,rr_s\n"
            "1,306,0.84999999999999998,0.81999999999999995\n"
            "2,611,1.6972222222222222,0.33333333333333331\n");
}

TEST(F32Writer, StoresEachSampleAsItsLittleEndianFloat) {
  const std::vector<double> samples{1.0, -0.4, 1.2, 0.1 + 0.2};
  record_view view;
  view.samples = samples;
  test::record_dir dir;
  write_f32(dir / "s.f32", view);
  const std::string bytes = test::read_file(dir / "s.f32");
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x00\x00\x80\x3f\xcd\xcc\xcc\xbe", 8));
  for (std::size_t k = 0; k < samples.size(); ++k) {
    std::uint32_t word = 0;
    for (int b = 0; b < 4; ++b)
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * k + b])) << (8 * b);
    EXPECT_EQ(word, std::bit_cast<std::uint32_t>(static_cast<float>(samples[k]))) << k;
  }
}

TEST(WriteRecord, ChoosesTheWriterByTheExtensionWhateverItsCase) {
  struct format_case {
    const char* path;
    std::optional<record_format> format;
  };
  const format_case cases[] = {
      {"ecg.csv", record_format::csv}, {"d.x/ECG.F32", record_format::f32},
      {"r.Edf", record_format::edf},   {"rec.hea", record_format::wfdb},
      {"rec.dat", std::nullopt},       {"dir.csv/noext", std::nullopt},
      {"noext", std::nullopt},
  };
  for (const format_case& c : cases) EXPECT_EQ(record_format_for(c.path), c.format) << c.path;

  const std::vector<double> samples{0.25, 0.5};
  record_view view;
  view.samples = samples;
  test::record_dir dir;
  write_record(dir / "UPPER.CSV", view);
  EXPECT_EQ(test::read_file(dir / "UPPER.CSV"), "time_s,ecg_mv\n0,0.25\n0.00390625,0.5\n");
  try {
    write_record(dir / "ecg.txt", view);
    FAIL() << "no error";
  } catch (const record_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + (dir / "ecg.txt") +
                                         "': cannot tell its format from the name "
                                         "(use .csv, .f32, .edf or .hea)");
  }
  EXPECT_THAT(dir.names(), ElementsAre("UPPER.CSV"));
}

}  // namespace
}  // namespace dalvo
