// Tests of the WFDB writer against the tests' own reader: the header's
// fields, samples within half a step, annotation times, codes, aux texts,
// the SKIP of long gaps and the num of shared samples, and a record that
// appears whole or not at all.
#include "records/wfdb_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "records/record_dir.h"
#include "records/writers.h"
#include "support/wfdb_reader.h"

namespace dalvo {
namespace {

using ::testing::ElementsAre;

// There is no channel field because expect_annotations wants channel 0 for every annotation.
struct expected_annotation {
  long long sample;
  int code;
  // Sets apart annotations at the same sample, and in a wave with boundaries ties onset, peak and
  // end together.
  int num;
  std::string aux;
};

void expect_annotations(const std::string& path, const std::vector<expected_annotation>& want) {
  // The same test checks two files through this helper, so a failure has to name the one it came
  // from.
  SCOPED_TRACE(path);
  const std::vector<test::wfdb_annotation> got = test::read_mit_annotations(path);
  // Stops here on a size mismatch, since the loop would otherwise index past the end of the
  // shorter list. It leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].sample, want[i].sample) << i;
    EXPECT_EQ(got[i].code, want[i].code) << i;
    EXPECT_EQ(got[i].num, want[i].num) << i;
    EXPECT_EQ(got[i].chan, 0) << i;
    EXPECT_EQ(got[i].aux, want[i].aux) << i;
  }
}

// Gaps of 1023 samples (the longest a word holds), 1024 and far more (SKIP),
// a premature ventricular beat without P, an atrial one, a rhythm change at a
// beat's sample and one between beats.
const fiducial record_fiducials[] = {
    {10, wave::s, 0, beat_type::normal},        {60, wave::t, 0, beat_type::normal},
    {1083, wave::p, 1, beat_type::normal},      {1107, wave::q, 1, beat_type::normal},
    {1110, wave::r, 1, beat_type::normal},      {1114, wave::s, 1, beat_type::normal},
    {1170, wave::t, 1, beat_type::normal},      {2190, wave::q, 2, beat_type::ventricular},
    {2194, wave::r, 2, beat_type::ventricular}, {2200, wave::s, 2, beat_type::ventricular},
    {3224, wave::t, 2, beat_type::ventricular}, {120000, wave::p, 3, beat_type::atrial},
    {120020, wave::q, 3, beat_type::atrial},    {120023, wave::r, 3, beat_type::atrial},
    {120027, wave::s, 3, beat_type::atrial},    {120081, wave::t, 3, beat_type::atrial},
};
// The change at 2194 falls on the R peak of beat 2, which forces two annotations onto one sample
// in the .atr file.
const rhythm_change record_rhythm[] = {{0, "N"}, {2194, "B"}, {100000, "AFIB"}};

// The product of the two waves never exceeds `peak` in size, so the caller's peak bounds the gain
// the writer can choose. The first sample is 0.
std::vector<double> wavy_samples(std::size_t n, double peak) {
  std::vector<double> samples(n);
  for (std::size_t k = 0; k < n; ++k)
    samples[k] = peak * std::sin(static_cast<double>(k) * 0.0123) * std::cos(k * 0.000071);
  return samples;
}

TEST(WfdbWriter, ARecordReadsBackWithItsHeaderSamplesAndBothAnnotationFiles) {
  test::record_dir dir;
  // Long enough to reach past the last fiducial, at 120081.
  const std::vector<double> samples = wavy_samples(120100, 1.2);
  write_wfdb(dir / "rec_1.hea",
             {samples, 360.0, record_fiducials, record_rhythm, "hr=10 seed=4", {}, {}});
  // The list must match exactly, so any further file left beside the four fails the test.
  EXPECT_THAT(dir.names(), ElementsAre("rec_1.atr", "rec_1.dat", "rec_1.hea", "rec_1.pqrst"));

  const test::wfdb_header h = test::read_wfdb_header(dir / "rec_1.hea");
  EXPECT_EQ(h.name, "rec_1");
  EXPECT_EQ(h.signals, 1);
  EXPECT_EQ(h.frequency, 360.0);
  EXPECT_EQ(h.samples, 120100);
  ASSERT_EQ(h.signal_lines.size(), 1u);
  const test::wfdb_signal_line& s = h.signal_lines[0];
  EXPECT_EQ(s.file, "rec_1.dat");
  EXPECT_EQ(s.format, 16);
  // 1.2 mV at this gain is 24000 steps, which fits in 16 bits.
  EXPECT_EQ(s.gain, 20000.0);
  EXPECT_EQ(s.baseline, 0);
  EXPECT_EQ(s.units, "mV");
  EXPECT_EQ(s.adc_resolution, 16);
  EXPECT_EQ(s.adc_zero, 0);
  EXPECT_EQ(s.block_size, 0);
  EXPECT_EQ(s.description, "ECG");
  EXPECT_THAT(h.comments, ::testing::Contains("hr=10 seed=4"));

  const std::vector<std::int16_t> adc = test::read_format16(dir / "rec_1.dat");
  ASSERT_EQ(adc.size(), samples.size());
  EXPECT_EQ(s.initial_value, adc[0]);
  int sum = 0;
  for (std::size_t k = 0; k < adc.size(); ++k) {
    ASSERT_NE(adc[k], -32768) << "the missing-sample mark at " << k;
    // Turns the stored value back into millivolts with the header's own baseline and gain. Half a
    // step is 0.5 / 20000 = 0.000025 mV, the most that rounding to the nearest step can cost.
    ASSERT_LE(std::fabs((adc[k] - s.baseline) / s.gain - samples[k]), 0.5 / s.gain) << k;
    // An int is enough here because the positive and negative half waves largely cancel.
    sum += adc[k];
  }
  // The checksum is the low 16 bits of the sum read as a signed number: a sum of 40000 would be
  // stored as -25536.
  EXPECT_EQ(s.checksum, static_cast<std::int16_t>(sum & 0xffff));

  // This file holds only rhythm changes and R peaks, the latter with a code that follows the beat
  // type: 1 normal, 5 ventricular, 8 atrial. At 2194 the rhythm change comes first with num 0 and
  // the beat follows with num 1, so the two stay distinct.
  expect_annotations(dir / "rec_1.atr", {{0, 28, 0, "(N"},
                                         {1110, 1, 0, ""},
                                         {2194, 28, 0, "(B"},
                                         {2194, 5, 1, ""},
                                         {100000, 28, 0, "(AFIB"},
                                         {120023, 8, 0, ""}});
  // Every fiducial is here and no rhythm change. The step from 60 to 1083 is exactly 1023 and the
  // one from 2200 to 3224 exactly 1024, so both sides of the limit are read back. These beats have
  // no boundaries, so Q and S stand as the brackets 39 and 40 and every num is 0.
  expect_annotations(dir / "rec_1.pqrst", {{10, 40, 0, ""},
                                           {60, 27, 0, ""},
                                           {1083, 24, 0, ""},
                                           {1107, 39, 0, ""},
                                           {1110, 1, 0, ""},
                                           {1114, 40, 0, ""},
                                           {1170, 27, 0, ""},
                                           {2190, 39, 0, ""},
                                           {2194, 5, 0, ""},
                                           {2200, 40, 0, ""},
                                           {3224, 27, 0, ""},
                                           {120000, 24, 0, ""},
                                           {120020, 39, 0, ""},
                                           {120023, 8, 0, ""},
                                           {120027, 40, 0, ""},
                                           {120081, 27, 0, ""}});
}

TEST(WfdbWriter, TheGainKeepsAtLeastMicrovoltsAndNeverClipsASample) {
  struct gain_case {
    double peak_mv;
    int gain;
  };
  // The largest gain whose product with the peak stays within 32767 wins. 1.6383 * 20000 = 32766
  // fits, 1.6384 * 20000 = 32768 does not and falls to 10000. The sign does not matter. Beyond
  // 32.767 mV even 1000 is too much, and 0 says that no gain fits.
  const gain_case cases[] = {{1.2, 20000}, {-1.6383, 20000}, {1.6384, 10000}, {2.5, 10000},
                             {5.0, 5000},  {16.0, 2000},     {32.767, 1000},  {32.768, 0}};
  for (const gain_case& c : cases) {
    // The peak stands between two smaller values, so it has to be searched for and not taken from
    // either end.
    const std::vector<double> samples{0.0, c.peak_mv, -0.2};
    EXPECT_EQ(wfdb_gain_for(samples), c.gain) << c.peak_mv;
  }
  test::record_dir dir;
  const std::vector<double> too_big{0.0, 40.0};
  try {
    write_wfdb(dir / "big.hea", {too_big, 256.0, {}, {}, "", {}, {}});
    FAIL() << "no error";
  } catch (const record_error& e) {
    // The error names the samples file, although the caller passed the header's path.
    EXPECT_EQ(e.path(), dir / "big.dat");
  }
  // A signal refused for its size must not leave a header behind either.
  EXPECT_TRUE(dir.names().empty());
}

TEST(WfdbWriter, ASignalWithoutGroundTruthIsHeaderAndSamplesOnly) {
  test::record_dir dir;
  const std::vector<double> samples = wavy_samples(722, 1.0);
  write_wfdb(dir / "strip.hea", {samples, 256.0, {}, {}, "", {}, {}}, {.annotations = false});
  // Has to come before the second write, which adds files of its own to the directory.
  EXPECT_THAT(dir.names(), ElementsAre("strip.dat", "strip.hea"));
  EXPECT_EQ(test::read_wfdb_header(dir / "strip.hea").samples, 722);
  // With the default options an empty ground truth still gets its annotation file, one that reads
  // back as an empty list.
  write_wfdb(dir / "none.hea", {samples, 256.0, {}, {}, "", {}, {}});
  EXPECT_TRUE(test::read_mit_annotations(dir / "none.atr").empty());
}

TEST(WfdbWriter, NamesThatAreNoRecordNamesAreRefused) {
  test::record_dir dir;
  const std::vector<double> samples{0.1};
  // In turn: an extension other than .hea, a hyphen, an empty name and a space.
  for (const char* bad : {"rec.dat", "rec-1.hea", ".hea", "a b.hea"}) {
    EXPECT_THROW(write_wfdb(dir / bad, {samples, 256.0, {}, {}, "", {}, {}}), record_error) << bad;
  }
  // The refusal comes before any file is created.
  EXPECT_TRUE(dir.names().empty());
}

TEST(WfdbWriter, AFullDiskLeavesNoPartOfTheRecordAndTheOldOneWhole) {
  test::record_dir dir;
  if (const std::string why = dir.mount_small_tmpfs(64 * 1024); !why.empty()) GTEST_SKIP() << why;
  // The old record is written after the mount, because a mount hides whatever the directory held
  // before.
  test::write_file(dir / "rec.hea", "old header\n");
  test::write_file(dir / "rec.dat", "old samples");
  // Two bytes a sample make 80000 bytes, more than the 65536 of the file system.
  const std::vector<double> samples = wavy_samples(40000, 1.0);
  try {
    write_wfdb(dir / "rec.hea", {samples, 256.0, record_fiducials, {}, "", {}, {}});
    FAIL() << "80 KB of samples went onto a 64 KiB file system";
  } catch (const record_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write '" + (dir / "rec.dat") + "': No space left on device");
  }
  EXPECT_THAT(dir.names(), ElementsAre("rec.dat", "rec.hea"));
  // The old header must survive although it was the samples that failed: a new header beside old
  // samples would describe the wrong data.
  EXPECT_EQ(test::read_file(dir / "rec.hea"), "old header\n");
  EXPECT_EQ(test::read_file(dir / "rec.dat"), "old samples");
}

TEST(WfdbWriter, LeadsShareOneDatFileAndGainAndEachHasItsSignalLine) {
  // Interleaved: one value of each lead for every instant, so value i belongs to lead i % 3.
  std::vector<double> frames;
  for (int k = 0; k < 500; ++k)
    for (double scale : {0.5, -1.0, 2.5}) frames.push_back(scale * std::sin(k * 0.05));
  const std::vector<std::string> leads{"I", "aVR", "V6"};
  test::record_dir dir;
  write_wfdb(dir / "three.hea", {frames, 500.0, {}, {}, "", leads, {2024, 2, 29, 13, 5, 9}},
             {.annotations = false});
  const test::wfdb_header h = test::read_wfdb_header(dir / "three.hea");
  EXPECT_EQ(h.signals, 3);
  // Counts the instants, not the 1500 values in the file.
  EXPECT_EQ(h.samples, 500);
  ASSERT_EQ(h.signal_lines.size(), 3u);
  // One gain for all: the one that keeps the largest lead (2.5 mV) in 16 bits.
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(h.signal_lines[j].file, "three.dat");
    EXPECT_EQ(h.signal_lines[j].gain, 10000.0);
    EXPECT_EQ(h.signal_lines[j].description, leads[j]);
  }
  const std::vector<std::int16_t> adc = test::read_format16(dir / "three.dat");
  ASSERT_EQ(adc.size(), frames.size());
  // One sum for each lead, as every signal line carries the checksum of its own samples only.
  std::int64_t sums[3] = {0, 0, 0};
  for (std::size_t i = 0; i < adc.size(); ++i) {
    // The 1e-12 allows for floating-point error on top of the half step.
    EXPECT_NEAR(adc[i] / 10000.0, frames[i], 0.5 / 10000.0 + 1e-12) << i;
    sums[i % 3] += adc[i];
  }
  for (std::size_t j = 0; j < 3; ++j)
    EXPECT_EQ(h.signal_lines[j].checksum, static_cast<std::int16_t>(sums[j] & 0xffff)) << j;
  // A start other than the fixed one is in the record line.
  const std::string first_line = test::read_file(dir / "three.hea").substr(0, 40);
  // The 40 characters read must include the line's end; a much longer record name would need more.
  EXPECT_EQ(first_line.substr(0, first_line.find('\n')), "three 3 500 500 13:05:09 29/02/2024");
}

TEST(WfdbWriter, WaveBoundariesBecomeTripletsWhoseMembersShareANum) {
  // In order of time and not of beat, so the waves of beats 1 and 2 interleave.
  const fiducial waves[] = {
      // Beat 0, peaks only: the classic ( N ) of Q, R, S.
      {10, wave::q, 0, beat_type::normal},
      {14, wave::r, 0, beat_type::normal},
      {18, wave::s, 0, beat_type::normal},
      // Beat 1 with boundaries; its Q and S go to the annotation CSV only.
      {100, wave::p_on, 1, beat_type::normal},
      {110, wave::p, 1, beat_type::normal},
      {120, wave::p_off, 1, beat_type::normal},
      {140, wave::qrs_on, 1, beat_type::ventricular},
      {145, wave::q, 1, beat_type::ventricular},
      {150, wave::r, 1, beat_type::ventricular},
      {155, wave::s, 1, beat_type::ventricular},
      {160, wave::qrs_off, 1, beat_type::ventricular},
      {200, wave::t_on, 1, beat_type::normal},
      {230, wave::t, 1, beat_type::normal},
      // Beat 2's P wave begins inside beat 1's T wave.
      {250, wave::p_on, 2, beat_type::normal},
      {260, wave::t_off, 1, beat_type::normal},
      {270, wave::p, 2, beat_type::normal},
      {290, wave::p_off, 2, beat_type::normal},
  };
  const std::vector<double> samples(400, 0.0);
  test::record_dir dir;
  write_wfdb(dir / "b.hea", {samples, 100.0, waves, {}, "", {}, {}});
  // The nums expected for beat 1 are 1 for P, 3 for QRS and 5 for T, and beat 2's P wave has 0.
  // Beat 2's onset at 250 comes before beat 1's T end at 260, and only the nums 0 and 5 tell which
  // bracket closes which wave. Beat 0 has no boundaries and keeps 0 throughout.
  expect_annotations(dir / "b.pqrst", {{10, wfdb_wave_onset, 0, ""},
                                       {14, wfdb_normal, 0, ""},
                                       {18, wfdb_wave_end, 0, ""},
                                       {100, wfdb_wave_onset, 1, ""},
                                       {110, wfdb_p_peak, 1, ""},
                                       {120, wfdb_wave_end, 1, ""},
                                       {140, wfdb_wave_onset, 3, ""},
                                       {150, wfdb_pvc, 3, ""},
                                       {160, wfdb_wave_end, 3, ""},
                                       {200, wfdb_wave_onset, 5, ""},
                                       {230, wfdb_t_peak, 5, ""},
                                       {250, wfdb_wave_onset, 0, ""},
                                       {260, wfdb_wave_end, 5, ""},
                                       {270, wfdb_p_peak, 0, ""},
                                       {290, wfdb_wave_end, 0, ""}});
  // Here the beats carry num 0, even the one that has 3 in the other file, because no wave has to
  // be grouped.
  expect_annotations(dir / "b.atr", {{14, wfdb_normal, 0, ""}, {150, wfdb_pvc, 0, ""}});
}

}  // namespace
}  // namespace dalvo
