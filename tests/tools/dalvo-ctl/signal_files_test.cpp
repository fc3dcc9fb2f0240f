// Tests of signal_files: formats by extension, the csv and f32 renderings,
// and all-or-nothing output.
#include "signal_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

#include "ctl_failure.h"
#include "strip_fixture.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"
#include "support/wfdb_reader.h"

namespace dalvo {
namespace {

using ::testing::ElementsAre;

// Each path goes to both lookups, and each must return nullopt for the other's formats, so no
// extension counts as signal and plot at once. In "dir.csv/noext" the dot belongs to the directory
// and must not be taken for an extension.
TEST(SignalFiles, ChoosesTheFormatByTheExtensionWhateverItsCase) {
  struct format_case {
    const char* path;
    std::optional<record_format> signal;
    std::optional<plot_format> plot;
  };
  const format_case cases[] = {
      {"ecg.csv", record_format::csv, std::nullopt},
      {"dir.d/ECG.EDF", record_format::edf, std::nullopt},
      {"raw.f32", record_format::f32, std::nullopt},
      {"rec.HEA", record_format::wfdb, std::nullopt},
      {"strip.png", std::nullopt, plot_format::png},
      {"strip.Svg", std::nullopt, plot_format::svg},
      {"out/strip.pdf", std::nullopt, plot_format::pdf},
      {"noext", std::nullopt, std::nullopt},
      {"dir.csv/noext", std::nullopt, std::nullopt},
      {"ecg.txt", std::nullopt, std::nullopt},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(record_format_for(c.path), c.signal);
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
    // Stops before strip.samples[k] would be read past its end if the text had too many rows.
    ASSERT_LT(k, strip.samples.size());
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    // Exact equality is fair here: 1 / 256 = 0.00390625 ends after eight decimals, so eight
    // decimals hold every sample time without rounding.
    EXPECT_EQ(std::stod(line.substr(0, comma)), static_cast<double>(k) / 256.0) << line;
    const float sample = std::strtof(line.c_str() + comma + 1, nullptr);
    // Comparing bits is stricter than ==, which would take -0.0 and 0.0 for the same sample.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sample), std::bit_cast<std::uint32_t>(strip.samples[k]))
        << line;
    ++k;
  }
  // The loop only guards against too many rows; this catches too few.
  EXPECT_EQ(k, 722u);
  EXPECT_THAT(csv.substr(0, 40), ::testing::StartsWith("time_s,ecg_mv\n0.00000000,"));
}

TEST(SignalFiles, F32IsTheSamplesAsLittleEndianSinglePrecision) {
  ecg_strip strip;
  strip.samples = {1.0f, -0.4f, 1.2f};
  const std::string bytes = f32_bytes(strip);
  // Three samples of four bytes each. The expected strings below are given their length
  // explicitly, since the first one starts with a zero byte and would otherwise end up empty.
  ASSERT_EQ(bytes.size(), 12u);
  // 1.0f is 0000803f; -0.4f is cdccccbe.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string("\xcd\xcc\xcc\xbe", 4));
  // The last sample is copied back in the host's own byte order, so this check expects a
  // little-endian host.
  float back;
  std::memcpy(&back, bytes.data() + 8, 4);
  EXPECT_EQ(back, 1.2f);
}

TEST(SignalFiles, AStripAsAWfdbRecordIsItsHeaderAndSamplesWithinHalfAStep) {
  const ecg_strip strip = test::load_strip("ecg_120bpm");
  test::temp_dir dir;
  {
    // The inner scope destroys the batch before the directory is listed, so a temporary that
    // outlived it would show up.
    output_batch batch;
    // Naming only the .hea is enough: the batch must also produce the .dat file that the header
    // refers to.
    batch.add_signal(dir / "strip.hea", strip);
    batch.commit();
  }
  EXPECT_THAT(dir.names(), ElementsAre("strip.dat", "strip.hea"));
  const test::wfdb_header h = test::read_wfdb_header(dir / "strip.hea");
  EXPECT_EQ(h.name, "strip");
  EXPECT_EQ(h.frequency, 256.0);
  EXPECT_EQ(h.samples, 722);
  ASSERT_EQ(h.signal_lines.size(), 1u);
  const test::wfdb_signal_line& s = h.signal_lines[0];
  EXPECT_EQ(s.file, "strip.dat");
  EXPECT_EQ(s.format, 16);
  // Gain is in digital units per mV, so 1000 or more makes one step 0.001 mV or finer.
  EXPECT_GE(s.gain, 1000.0) << "at least microvolt resolution";
  EXPECT_EQ(s.units, "mV");
  const std::vector<std::int16_t> adc = test::read_format16(dir / "strip.dat");
  ASSERT_EQ(adc.size(), 722u);
  // Subtracting the baseline and dividing by the gain gives mV again. Rounding may cost half a
  // step, which at a gain of 1000 would be 0.0005 mV.
  for (std::size_t k = 0; k < adc.size(); ++k)
    ASSERT_LE(std::fabs((adc[k] - s.baseline) / s.gain - strip.samples[k]), 0.5 / s.gain) << k;
}

TEST(SignalFiles, AFullDiskFailsTheBatchWithStatusSixAndLeavesNothing) {
  test::temp_dir dir;
  // Declared after dir and therefore destroyed before it, while the directory it was set up on
  // still exists.
  const test::small_tmpfs disk(dir.path().string(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const ecg_strip strip = test::load_strip("ecg_60bpm");
  for (const char* name : {"a.edf", "a.csv", "a.hea"}) {
    SCOPED_TRACE(name);
    // Fill the disk up to the last byte, then free nothing.
    {
      // The stream's scope ends before the batch starts, so the filler is flushed and closed by
      // then.
      std::ofstream filler(dir / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      // The loop has no count; it ends when a write fails for lack of space.
      while (filler.write(block.data(), block.size())) {
      }
    }
    try {
      // The batch lives inside the try block, so it is already destroyed when the handler runs and
      // when the directory is listed.
      output_batch batch;
      batch.add_signal(dir / name, strip);
      batch.commit();
      FAIL() << "wrote onto a full disk";
    } catch (const ctl_failure& failure) {
      EXPECT_EQ(failure.status(), exit_status::output);
      // The prefix stops at "a." because the .hea case writes two files, and the message may name
      // either.
      EXPECT_THAT(failure.what(), ::testing::StartsWith("cannot write " + (dir / "a.")));
    }
    EXPECT_THAT(dir.names(), ElementsAre("filler"));
    // Gives the space back, so the next format starts from the same empty disk.
    std::filesystem::remove(dir / "filler");
  }
}

TEST(SignalFiles, ABatchAppearsOnlyOnCommitAndLeavesNoTemporaryBehind) {
  test::temp_dir dir;
  {
    output_batch batch;
    // The writer is handed a temporary path, not the final one, which is how a.csv can still be
    // absent before the commit.
    batch.add(dir / "a.csv", [](const std::string& temp) { test::write_file(temp, "one"); });
    batch.add(dir / "b.f32", [](const std::string& temp) { test::write_file(temp, "two"); });
    EXPECT_EQ(dir.names().size(), 2u);  // two hidden temporaries
    EXPECT_FALSE(std::filesystem::exists(dir / "a.csv"));
    batch.commit();
  }
  EXPECT_THAT(dir.names(), ElementsAre("a.csv", "b.f32"));
  EXPECT_EQ(test::read_file(dir / "a.csv"), "one");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.csv").c_str(), &st), 0);
  // 0044 are the read bits for group and others. A temporary made by mkstemp has mode 0600, and
  // renaming keeps the mode, so it has to be widened for this to hold.
  EXPECT_NE(st.st_mode & 0044, 0u) << "readable like any created file, not private";
}

TEST(SignalFiles, AFailedWriterLeavesTheOldFilesAndNoTemporaries) {
  test::temp_dir dir;
  test::write_file(dir / "a.csv", "old");
  try {
    output_batch batch;
    // This writer succeeds, so its finished temporary must be discarded too when the second one
    // fails.
    batch.add(dir / "a.csv", [](const std::string& temp) { test::write_file(temp, "new"); });
    batch.add(dir / "b.edf", [](const std::string&) {
      throw ctl_failure(exit_status::output, "cannot write b.edf: disk full");
    });
    // The test does not fix whether the error surfaces in add or in commit; reaching the line
    // after both is the failure.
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
  // A file cannot be renamed over a directory. a.csv is added first, so finding the obstacle only
  // while renaming could leave a.csv behind.
  std::filesystem::create_directory(dir / "b.edf");
  try {
    output_batch batch;
    batch.add(dir / "a.csv", [](const std::string& temp) { test::write_file(temp, "new"); });
    batch.add(dir / "b.edf", [](const std::string& temp) { test::write_file(temp, "new"); });
    // There is no commit before this line, so add itself has to report the directory.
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
    // The writer does nothing and would succeed, so the error can only come from the missing
    // directory, and again from add alone.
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
