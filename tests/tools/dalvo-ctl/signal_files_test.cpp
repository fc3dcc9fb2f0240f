// Tests of signal_files: formats by extension, the csv and f32 renderings,
// and all-or-nothing output.
#include "signal_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>

#include "ctl_failure.h"
#include "strip_fixture.h"
#include "temp_dir.h"

namespace dalvo {
namespace {

using ::testing::ElementsAre;

TEST(SignalFiles, ChoosesTheFormatByTheExtensionWhateverItsCase) {
  struct format_case {
    const char* path;
    std::optional<signal_format> signal;
    std::optional<plot_format> plot;
  };
  const format_case cases[] = {
      {"ecg.csv", signal_format::csv, std::nullopt},
      {"dir.d/ECG.EDF", signal_format::edf, std::nullopt},
      {"raw.f32", signal_format::f32, std::nullopt},
      {"strip.png", std::nullopt, plot_format::png},
      {"strip.Svg", std::nullopt, plot_format::svg},
      {"out/strip.pdf", std::nullopt, plot_format::pdf},
      {"noext", std::nullopt, std::nullopt},
      {"dir.csv/noext", std::nullopt, std::nullopt},
      {"ecg.txt", std::nullopt, std::nullopt},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(signal_format_for(c.path), c.signal);
    EXPECT_EQ(plot_format_for(c.path), c.plot);
  }
}

TEST(SignalFiles, CsvHasTheHeaderExactTimesAndSamplesThatReadBackBitForBit) {
  const ecg_strip strip = test::load_strip("ecg_60bpm");
  const std::string csv = csv_text(strip);
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "time_s,ecg_mv");
  std::size_t k = 0;
  while (std::getline(in, line)) {
    ASSERT_LT(k, strip.samples.size());
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    EXPECT_EQ(std::stod(line.substr(0, comma)), static_cast<double>(k) / 256.0) << line;
    const float sample = std::strtof(line.c_str() + comma + 1, nullptr);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sample), std::bit_cast<std::uint32_t>(strip.samples[k]))
        << line;
    ++k;
  }
  EXPECT_EQ(k, 722u);
  EXPECT_THAT(csv.substr(0, 40), ::testing::StartsWith("time_s,ecg_mv\n0.00000000,"));
}

TEST(SignalFiles, F32IsTheSamplesAsLittleEndianSinglePrecision) {
  ecg_strip strip;
  strip.samples = {1.0f, -0.4f, 1.2f};
  const std::string bytes = f32_bytes(strip);
  ASSERT_EQ(bytes.size(), 12u);
  // 1.0f is 0000803f; -0.4f is cdccccbe.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string("\xcd\xcc\xcc\xbe", 4));
  float back;
  std::memcpy(&back, bytes.data() + 8, 4);
  EXPECT_EQ(back, 1.2f);
}

TEST(SignalFiles, ABatchAppearsOnlyOnCommitAndLeavesNoTemporaryBehind) {
  test::temp_dir dir;
  {
    output_batch batch;
    batch.add(dir / "a.csv", [](const std::string& temp) { write_bytes(temp, "one"); });
    batch.add(dir / "b.f32", [](const std::string& temp) { write_bytes(temp, "two"); });
    EXPECT_EQ(dir.names().size(), 2u);  // two hidden temporaries
    EXPECT_FALSE(std::filesystem::exists(dir / "a.csv"));
    batch.commit();
  }
  EXPECT_THAT(dir.names(), ElementsAre("a.csv", "b.f32"));
  EXPECT_EQ(test::read_file(dir / "a.csv"), "one");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.csv").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0044, 0u) << "readable like any created file, not private";
}

TEST(SignalFiles, AFailedWriterLeavesTheOldFilesAndNoTemporaries) {
  test::temp_dir dir;
  write_bytes(dir / "a.csv", "old");
  try {
    output_batch batch;
    batch.add(dir / "a.csv", [](const std::string& temp) { write_bytes(temp, "new"); });
    batch.add(dir / "b.edf", [](const std::string&) {
      throw ctl_failure(exit_status::output, "cannot write b.edf: disk full");
    });
    batch.commit();
    FAIL() << "the failing writer did not throw";
  } catch (const ctl_failure& failure) {
    EXPECT_EQ(failure.status(), exit_status::output);
  }
  EXPECT_THAT(dir.names(), ElementsAre("a.csv"));
  EXPECT_EQ(test::read_file(dir / "a.csv"), "old");
}

TEST(SignalFiles, ADirectoryInTheWayOfAnyOutputFailsTheBatchBeforeAnythingIsRenamed) {
  test::temp_dir dir;
  std::filesystem::create_directory(dir / "b.edf");
  try {
    output_batch batch;
    batch.add(dir / "a.csv", [](const std::string& temp) { write_bytes(temp, "new"); });
    batch.add(dir / "b.edf", [](const std::string& temp) { write_bytes(temp, "new"); });
    FAIL() << "no failure";
  } catch (const ctl_failure& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr("b.edf: Is a directory"));
  }
  EXPECT_THAT(dir.names(), ElementsAre("b.edf"));
}

TEST(SignalFiles, AnOutputInAMissingDirectoryFailsWithItsPathAndReason) {
  test::temp_dir dir;
  output_batch batch;
  try {
    batch.add(dir / "no/such/dir/a.csv", [](const std::string&) {});
    FAIL() << "no failure";
  } catch (const ctl_failure& failure) {
    EXPECT_EQ(failure.status(), exit_status::output);
    EXPECT_THAT(failure.what(),
                ::testing::HasSubstr("no/such/dir/a.csv: No such file or directory"));
  }
}

}  // namespace
}  // namespace dalvo
