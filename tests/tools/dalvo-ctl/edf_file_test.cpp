// Tests of edf_file: the EDF+ recording read back through EDFlib.
#include "edf_file.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ctl_failure.h"
#include "strip_fixture.h"
#include "support/edf_reading.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using test::edf_reading;
using test::trimmed;

TEST(EdfFile, HeaderDescribesOneEcgSignalInMillivoltsAt256HzWithFull16BitRange) {
  test::temp_dir dir;
  const ecg_strip strip = test::load_strip("ecg_60bpm");
  write_edf(dir / "ecg.edf", strip);
  edf_reading edf(dir / "ecg.edf");
  ASSERT_TRUE(edf.ok);
  const edf_hdr_struct& h = *edf.hdr;
  EXPECT_EQ(h.filetype, EDFLIB_FILETYPE_EDFPLUS);
  // Fatal on failure, because signalparam[0] is read next.
  ASSERT_EQ(h.edfsignals, 1);
  const edf_param_struct& s = h.signalparam[0];
  EXPECT_EQ(trimmed(s.label), "ECG II");
  EXPECT_EQ(trimmed(s.physdimension), "mV");
  EXPECT_EQ(s.dig_min, -32768);
  EXPECT_EQ(s.dig_max, 32767);
  EXPECT_EQ(s.phys_min, -0.4);
  EXPECT_EQ(s.phys_max, 1.2);
  EXPECT_EQ(h.datarecord_duration, EDFLIB_TIME_DIMENSION / 8);  // 0.125 s
  EXPECT_EQ(s.smp_in_datarecord, 32);
  // 32 samples in 0.125 s make 256 a second; the duration is counted in EDFlib's time units, so
  // the constant has to cancel out.
  EXPECT_DOUBLE_EQ(s.smp_in_datarecord * static_cast<double>(EDFLIB_TIME_DIMENSION) /
                       static_cast<double>(h.datarecord_duration),
                   256.0);
  // EDF holds whole data records only: 722 / 32 = 22.56 rounds up to 23, and 23 * 32 = 736 leaves
  // 14 places to pad.
  EXPECT_EQ(h.datarecords_in_file, 23);  // 736 places for 722 samples
  EXPECT_EQ(s.smp_in_file, 736);
}

TEST(EdfFile, SamplesReadBackWithinHalfAStepAndThePaddingRepeatsTheLastSample) {
  test::temp_dir dir;
  const ecg_strip strip = test::load_strip("ecg_120bpm");
  write_edf(dir / "ecg.edf", strip);
  edf_reading edf(dir / "ecg.edf");
  ASSERT_TRUE(edf.ok);
  std::vector<double> physical(736);
  std::vector<int> digital(736);
  ASSERT_EQ(edfread_physical_samples(edf.hdr->handle, 0, 736, physical.data()), 736);
  // The physical read has moved the signal's position to 736; without this seek the digital read
  // would start at the end and return no samples.
  ASSERT_EQ(edfseek(edf.hdr->handle, 0, 0, EDFSEEK_SET), 0);
  ASSERT_EQ(edfread_digital_samples(edf.hdr->handle, 0, 736, digital.data()), 736);
  // 65536 digital values have 65535 steps between them, spread over the 1.6 mV from -0.4 to 1.2.
  const double step = 1.6 / 65535.0;
  // Rounding to the nearest digital value costs at most half a step; the 1e-12 absorbs
  // floating-point error.
  for (std::size_t k = 0; k < 722; ++k)
    ASSERT_NEAR(physical[k], strip.samples[k], step / 2 + 1e-12) << "sample " << k;
  for (std::size_t k = 722; k < 736; ++k) EXPECT_EQ(digital[k], digital[721]) << "place " << k;
}

// EDFlib counts an onset in units of 100 ns, so 28204 ticks of 0.1 ms read back as 28204 * 1000.
TEST(EdfFile, AnAnnotationMarksWherePaddingBegins) {
  test::temp_dir dir;
  write_edf(dir / "ecg.edf", test::load_strip("ecg_60bpm"));
  edf_reading edf(dir / "ecg.edf");
  ASSERT_TRUE(edf.ok);
  ASSERT_EQ(edf.hdr->annotations_in_file, 1);
  edf_annotation_struct note{};
  ASSERT_EQ(edf_get_annotation(edf.hdr->handle, 0, &note), 0);
  EXPECT_STREQ(note.annotation, "End of signal");
  // 722 / 256 s = 2.8203125 s, marked at the next 0.1 ms tick.
  EXPECT_EQ(note.onset, 28204LL * 1000);
}

TEST(EdfFile, DigitalValuesSpanTheWholeRangeAndClampOutsideIt) {
  const edf_physical_range model{-0.4, 1.2};
  struct value_case {
    double mv;
    int digital;
  };
  // For 0.4 mV, 0.8 / 1.6 * 65535 = 32767.5 steps round to 32768, and -32768 + 32768 = 0. The two
  // 5 mV cases must stop at the ends of the 16-bit range.
  const value_case cases[] = {
      {-0.4, -32768},
      {1.2, 32767},
      {0.4, 0},  // 32767.5 steps rounds to even
      {-0.4 + 1.6 / 65535.0, -32767},
      {-5.0, -32768},
      {5.0, 32767},
  };
  for (const value_case& c : cases) EXPECT_EQ(edf_digital_value(c.mv, model), c.digital) << c.mv;
}

TEST(EdfFile, ThePhysicalRangeWidensToWholeMicrovoltsForSamplesBeyondTheModel) {
  ecg_strip strip;
  strip.samples = {0.0f, 1.0f};
  EXPECT_DOUBLE_EQ(edf_range_for(strip).min_mv, -0.4);
  EXPECT_DOUBLE_EQ(edf_range_for(strip).max_mv, 1.2);
  // Each limit rounds outwards, so no sample falls outside the range: -412.3 microvolts goes to
  // -413 and 1500.1 to 1501.
  strip.samples = {-0.4123f, 1.5001f};
  EXPECT_EQ(edf_range_for(strip).min_mv, -0.413);
  EXPECT_EQ(edf_range_for(strip).max_mv, 1.501);
}

TEST(EdfFile, TheHeaderCarriesThePhysicalLimitsExactlyAsTheSamplesWereScaled) {
  // EDF stores the limits as text; a limit read back a hair off would shift
  // every sample.
  const std::pair<float, float> extremes[] = {
      {0.0f, 1.0f}, {-0.4123f, 1.5001f}, {-12.3456f, 99.9f}};
  for (const auto& [lo, hi] : extremes) {
    test::temp_dir dir;
    ecg_strip strip;
    // The middle sample lies between the other two, so lo and hi alone decide whether the range
    // widens.
    strip.samples = {lo, 0.5f, hi};
    write_edf(dir / "e.edf", strip);
    edf_reading edf(dir / "e.edf");
    ASSERT_TRUE(edf.ok);
    EXPECT_EQ(edf.hdr->signalparam[0].phys_min, edf_range_for(strip).min_mv) << lo;
    EXPECT_EQ(edf.hdr->signalparam[0].phys_max, edf_range_for(strip).max_mv) << hi;
  }
}

TEST(EdfFile, AnUnwritablePathFailsWithoutLeavingAFile) {
  test::temp_dir dir;
  // The directory "missing" does not exist, and the empty listing below shows that it was not
  // created either.
  EXPECT_THROW(write_edf(dir / "missing/ecg.edf", test::load_strip("ecg_60bpm")), ctl_failure);
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace dalvo
