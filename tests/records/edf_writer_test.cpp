// Tests of the EDF+ writer: files read back through EDFlib's reader, the
// record layout for each rate, the settings in the recording field, and a
// full disk that EDFlib itself would not report.
#include "records/edf_writer.h"

#include <edflib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "records/record_dir.h"
#include "records/writers.h"
#include "support/edf_reading.h"

namespace dalvo {
namespace {

using ::testing::ElementsAre;

using test::edf_reading;
using test::trimmed;

// A beat-like test signal: a narrow spike every `period` samples on a slow
// wave, with an R fiducial at each spike.
struct spiky_record {
  std::vector<double> samples;
  std::vector<fiducial> fiducials;
  // The empty braces stand for the rhythm changes, the lead names and the start time, in that
  // order. The tests below show what the writer puts in their place: one signal labelled "ECG II"
  // and a start at midnight on 1 January 2000.
  record_view view(double rate, std::string_view description) const {
    return {samples, rate, fiducials, {}, description, {}, {}};
  }
};

// Spikes fall in the middle of each period, and beats count from 1. With 1000 samples and a period
// of 300 they are at samples 150, 450 and 750, and 450 / 300 + 1 makes the second one beat 2. A
// spike replaces the slow wave instead of adding to it, so values stay between -0.1 and 1.1. The
// period must not be zero, as it is a divisor.
spiky_record spikes(std::size_t count, std::size_t period) {
  spiky_record r;
  for (std::size_t k = 0; k < count; ++k) {
    const bool spike = k % period == period / 2;
    r.samples.push_back(spike ? 1.1 : 0.1 * std::sin(static_cast<double>(k) / 40.0));
    if (spike)
      r.fiducials.push_back({static_cast<std::int64_t>(k), wave::r,
                             static_cast<std::int64_t>(k / period + 1), beat_type::normal});
  }
  return r;
}

TEST(EdfWriter, ARecordReadsBackWithItsSamplesRPeaksAndSettings) {
  struct rate_case {
    double rate;
    int per_record;
    long long duration;  // EDFlib's time units
  };
  // 32 samples at 256 Hz last 1/8 s and 36 samples at 360 Hz last 1/10 s. Both durations are whole
  // numbers of EDFlib's time units, so the rate can be recovered without rounding.
  const rate_case cases[] = {{256, 32, EDFLIB_TIME_DIMENSION / 8},
                             {360, 36, EDFLIB_TIME_DIMENSION / 10}};
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.rate);
    test::record_dir dir;
    const spiky_record rec = spikes(1000, 300);
    write_edf(dir / "rec.edf", rec.view(c.rate, "hr=72 seed=3"));
    // Listing the whole directory also proves that no working file is left beside the finished
    // record.
    EXPECT_THAT(dir.names(), ElementsAre("rec.edf"));
    edf_reading edf(dir / "rec.edf");
    ASSERT_TRUE(edf.ok);
    const edf_hdr_struct& h = *edf.hdr;
    EXPECT_EQ(h.filetype, EDFLIB_FILETYPE_EDFPLUS);
    ASSERT_EQ(h.edfsignals, 1);
    const edf_param_struct& s = h.signalparam[0];
    // The classic single lead is drawn like lead II.
    EXPECT_EQ(trimmed(s.label), "ECG II");
    EXPECT_EQ(trimmed(s.physdimension), "mV");
    EXPECT_EQ(s.phys_min, -0.4);
    EXPECT_EQ(s.phys_max, 1.2);
    EXPECT_EQ(s.smp_in_datarecord, c.per_record);
    EXPECT_EQ(h.datarecord_duration, c.duration);
    // EDF stores no sampling rate, only samples per data record and the record's duration, so a
    // reader has to divide. The comparison is exact: 32 samples in 1/8 s must give 256, not
    // something near it.
    EXPECT_EQ(s.smp_in_datarecord * static_cast<double>(EDFLIB_TIME_DIMENSION) /
                  static_cast<double>(h.datarecord_duration),
              c.rate);
    EXPECT_EQ(trimmed(h.recording_additional), "hr=72 seed=3");

    const long long places = s.smp_in_file;
    // The file holds whole data records, so the sample count is rounded up: 1000 samples become
    // 1024 places at 256 Hz (32 records of 32) and 1008 at 360 Hz (28 records of 36).
    EXPECT_EQ(places, (1000 + c.per_record - 1) / c.per_record * c.per_record);
    std::vector<double> physical(static_cast<std::size_t>(places));
    ASSERT_EQ(edfread_physical_samples(h.handle, 0, static_cast<int>(places), physical.data()),
              places);
    // The physical range of 1.6 mV is spread over the 65535 steps between the lowest and highest
    // 16-bit values. Rounding to the nearest step is off by at most half a step; the extra 1e-12
    // below allows for floating-point error.
    const double step = 1.6 / 65535.0;
    for (std::size_t k = 0; k < 1000; ++k)
      ASSERT_NEAR(physical[k], rec.samples[k], step / 2 + 1e-12) << "sample " << k;
    // The places that fill up the last record repeat the final sample, so the trace ends flat
    // instead of jumping to another level.
    for (auto k = 1000; k < places; ++k) EXPECT_EQ(physical[k], physical[999]) << "place " << k;

    const auto notes = edf.annotations();
    // One note for each R peak, plus the end mark.
    ASSERT_EQ(notes.size(), rec.fiducials.size() + 1);
    for (std::size_t i = 0; i < rec.fiducials.size(); ++i) {
      // Each R peak carries its beat's label, as in WFDB's .atr.
      EXPECT_STREQ(notes[i].annotation, "N");
      // Onsets are kept to 100 us: within 50 us of the sample's time.
      const double t = static_cast<double>(rec.fiducials[i].sample) / c.rate;
      EXPECT_NEAR(static_cast<double>(notes[i].onset) / EDFLIB_TIME_DIMENSION, t, 50e-6) << i;
    }
    EXPECT_STREQ(notes.back().annotation, "End of signal");
    // The end mark gives the time where the real samples stop, not where the padded record stops:
    // 1000 / 256 = 3.90625 s, although the file runs to 4 s. It lets a reader tell padding from
    // signal.
    EXPECT_NEAR(static_cast<double>(notes.back().onset) / EDFLIB_TIME_DIMENSION, 1000 / c.rate,
                100e-6);
  }
}

TEST(EdfWriter, DataRecordsHoldWholeSamplesAndLastAtLeastATenthOfASecond) {
  struct rate_case {
    double rate;
    int per_record;
  };
  // Each non-zero count is the smallest divisor of its rate that spans 0.1 s. At 256 Hz, 0.1 s is
  // 25.6 samples and the next divisor is 32; at 360 Hz, 36 fits exactly. Zero means that no layout
  // exists, as for a fractional, zero or negative rate.
  const rate_case cases[] = {{256, 32},   {360, 36}, {500, 50},  {1000, 100}, {250, 25}, {64, 8},
                             {2048, 256}, {1, 1},    {256.5, 0}, {0, 0},      {-256, 0}};
  for (const rate_case& c : cases) {
    const int n = edf_record_samples_for(c.rate);
    EXPECT_EQ(n, c.per_record) << c.rate;
    if (n > 0) {
      EXPECT_GE(n / c.rate, 0.1) << c.rate;
    }
  }
  test::record_dir dir;
  const spiky_record rec = spikes(100, 50);
  try {
    write_edf(dir / "odd.edf", rec.view(256.5, ""));
    FAIL() << "no error";
  } catch (const record_error& e) {
    EXPECT_EQ(e.reason(), "EDF needs a whole number of samples per second, not 256.5");
  }
  // A refused rate must leave nothing behind, not even an empty or partial file.
  EXPECT_TRUE(dir.names().empty());
}

TEST(EdfWriter, TheSettingsLoseWordsAndLongNamesButNeverANumber) {
  struct fit_case {
    const char* settings;
    const char* field;
    bool complete;
  };
  // The room is 34 characters. Plain words go first, which does not count as a loss. Then names
  // shrink to a prefix that no other name shares: "ratio" stops at "rati" because of "rate", and
  // "hrstd" at "hrs" because of "hr". That brings the third case from 40 characters to exactly 34.
  // In the last case even this is too long, so whole items are dropped from the end and complete
  // is false; a number is never cut short.
  const fit_case cases[] = {
      {"hr=72 lf=0.1", "hr=72 lf=0.1", true},
      {"synthetic ECG hr 60 lf 0.1 hf 0.25 lf/hf 0.5", "hr 60 lf 0.1 hf 0.25 lf/hf 0.5", true},
      {"hr=72 hrstd=1 ratio=0.5 rate=360 seed=12", "hr=72 hrs=1 rati=0.5 rate=360 s=12", true},
      {"hr=72 lf=0.1 hf=0.25 ratio=0.5 hrstd=1 noise=0.01 seed=1 rate=256",
       "hr=72 l=0.1 hf=0.25 rati=0.5 hrs=1", false},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(c.settings);
    const edf_settings_fit fit = edf_fit_settings(c.settings);
    EXPECT_EQ(fit.field, c.field);
    EXPECT_EQ(fit.complete, c.complete);
    EXPECT_LE(fit.field.size(), edf_settings_room);
  }
}

TEST(EdfWriter, TheRecordingFieldKeepsTheSettingsWholeOrTheyGoToAnAnnotation) {
  test::record_dir dir;
  const spiky_record rec = spikes(512, 256);
  // As long as the room allows: EDFlib must keep every character.
  const std::string longest = "hr=72 hf=0.25 ratio=0.5 seed=12345";
  // Ties the literal to the constant: if the room changes, this stops the test before it checks a
  // text that no longer fills the field.
  ASSERT_EQ(longest.size(), edf_settings_room);
  write_edf(dir / "a.edf", rec.view(256, longest));
  {
    edf_reading edf(dir / "a.edf");
    ASSERT_TRUE(edf.ok);
    EXPECT_EQ(trimmed(edf.hdr->recording_additional), longest);
    // Settings that fit the field add no note, so only the R peaks and the end mark remain.
    EXPECT_EQ(edf.annotations().size(), rec.fiducials.size() + 1);
  }
  const std::string too_long = "hr=72 lf=0.1 hf=0.25 ratio=0.5 hrstd=1 noise=0.01 seed=1 rate=256";
  write_edf(dir / "b.edf", rec.view(256, too_long));
  edf_reading edf(dir / "b.edf");
  ASSERT_TRUE(edf.ok);
  EXPECT_EQ(trimmed(edf.hdr->recording_additional), "hr=72 l=0.1 hf=0.25 rati=0.5 hrs=1");
  const auto notes = edf.annotations();
  // Several notes at 0 s, each cut between items, that join to the text.
  std::string joined = "settings:";
  std::size_t settings_notes = 0;
  for (const auto& note : notes) {
    const std::string text = note.annotation;
    if (text.rfind("settings: ", 0) != 0) continue;
    EXPECT_EQ(note.onset, 0);
    EXPECT_LE(text.size(), edf_annotation_room);
    // Position 9 is just after the colon, so the space in front of each piece is kept. It replaces
    // the space lost at the cut, and the pieces join to the exact original text.
    joined += text.substr(9);
    ++settings_notes;
  }
  EXPECT_GE(settings_notes, 2u);
  EXPECT_EQ(joined, "settings: " + too_long);
  EXPECT_EQ(notes.size(), rec.fiducials.size() + 1 + settings_notes);
}

// Annotations are stored in the data records, so a short, dense record can have more of them than
// it has records. Here six notes have to fit a file whose signal needs only two records.
TEST(EdfWriter, MoreAnnotationsThanDataRecordsAreAllKept) {
  // 64 samples make 2 records; 5 R peaks and the end mark need 3 places each.
  std::vector<double> samples(64, 0.0);
  std::vector<fiducial> rs;
  for (std::int64_t k : {3, 15, 27, 39, 51})
    rs.push_back({k, wave::r, k / 12 + 1, beat_type::normal});
  test::record_dir dir;
  write_edf(dir / "dense.edf", {samples, 256.0, rs, {}, "dense", {}, {}});
  edf_reading edf(dir / "dense.edf");
  ASSERT_TRUE(edf.ok);
  const auto notes = edf.annotations();
  ASSERT_EQ(notes.size(), 6u);
  // The expected onset is rounded to 100 us and then scaled to EDFlib's units of 100 ns. Sample 3
  // at 256 Hz is 117.19 steps of 100 us, which rounds to 117 and gives 117000.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(notes[i].onset, std::llround(rs[i].sample * 10000.0 / 256.0) * 1000) << i;
}

TEST(EdfWriter, AFullDiskFailsLoudlyAndLeavesTheOldFile) {
  test::record_dir dir;
  // Mounting a file system may not be possible where the test runs; it is then skipped with the
  // reason rather than failed.
  if (const std::string why = dir.mount_small_tmpfs(64 * 1024); !why.empty()) GTEST_SKIP() << why;
  test::write_file(dir / "x.edf", "old");
  // At two bytes a sample this is about 200 KB, roughly three times what the file system holds.
  const spiky_record rec = spikes(100000, 256);
  try {
    write_edf(dir / "x.edf", rec.view(256, "hr=60"));
    FAIL() << "200 KB of samples went onto a 64 KiB file system";
  } catch (const record_error& e) {
    // The error names the file the caller asked for.
    EXPECT_EQ(e.path(), dir / "x.edf");
    EXPECT_THAT(e.what(), ::testing::StartsWith("cannot write '" + (dir / "x.edf") + "': "));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("bytes reached the disk")) << "found by the size";
  }
  // Neither a partial file nor a damaged old one may remain: the failed write is cleaned up and
  // the earlier contents stay as they were.
  EXPECT_THAT(dir.names(), ElementsAre("x.edf"));
  EXPECT_EQ(test::read_file(dir / "x.edf"), "old");
}

TEST(EdfWriter, EachLeadIsAnEcgSignalAndBeatsAndRhythmsCarryTheirLabels) {
  // Samples are interleaved by frame: lead j of frame k is at 2 * k + j, the index used when
  // reading back below.
  std::vector<double> frames;
  for (int k = 0; k < 1024; ++k)
    for (double scale : {0.5, -1.5}) frames.push_back(scale * std::sin(k * 0.05));
  const std::vector<std::string> leads{"V1", "aVL"};
  const fiducial beats[] = {{100, wave::r, 1, beat_type::normal},
                            {300, wave::r, 2, beat_type::ventricular},
                            {500, wave::r, 3, beat_type::atrial}};
  const rhythm_change rhythm[] = {{0, "N"}, {500, "AFIB"}};
  test::record_dir dir;
  write_edf(dir / "two.edf",
            {frames, 256.0, beats, rhythm, "hr=60", leads, {2031, 12, 5, 6, 7, 8}});
  edf_reading edf(dir / "two.edf");
  ASSERT_TRUE(edf.ok);
  ASSERT_EQ(edf.hdr->edfsignals, 2);
  EXPECT_EQ(trimmed(edf.hdr->signalparam[0].label), "ECG V1");
  EXPECT_EQ(trimmed(edf.hdr->signalparam[1].label), "ECG aVL");
  // Each lead's range covers its own samples.
  EXPECT_EQ(edf.hdr->signalparam[0].phys_min, -0.5);
  EXPECT_EQ(edf.hdr->signalparam[1].phys_min, -1.5);
  EXPECT_EQ(edf.hdr->startdate_year, 2031);
  EXPECT_EQ(edf.hdr->startdate_month, 12);
  EXPECT_EQ(edf.hdr->startdate_day, 5);
  EXPECT_EQ(edf.hdr->starttime_hour, 6);
  EXPECT_EQ(edf.hdr->starttime_minute, 7);
  EXPECT_EQ(edf.hdr->starttime_second, 8);
  for (int j = 0; j < 2; ++j) {
    std::vector<double> back(1024);
    ASSERT_EQ(edfread_physical_samples(edf.hdr->handle, j, 1024, back.data()), 1024);
    // The step comes from each lead's own range, so the larger swing of aVL does not loosen the
    // tolerance for V1.
    const double step =
        (edf.hdr->signalparam[j].phys_max - edf.hdr->signalparam[j].phys_min) / 65535;
    for (std::size_t k = 0; k < 1024; ++k)
      ASSERT_NEAR(back[k], frames[2 * k + static_cast<std::size_t>(j)], step / 2 + 1e-12)
          << j << " " << k;
  }
  std::vector<std::string> texts;
  for (const auto& note : edf.annotations()) texts.push_back(note.annotation);
  // Notes come in time order, with rhythm names marked by an opening bracket. At sample 500 a
  // rhythm change and a beat coincide, and the rhythm comes first, so the beat is read as part of
  // the new rhythm.
  EXPECT_THAT(texts, ElementsAre("(N", "N", "V", "(AFIB", "A", "End of signal"));
}

TEST(EdfWriter, EveryRecordIsWrittenHoweverLongItsSettingsAndTheStartIsFixed) {
  std::string beats;
  // Ninety beat numbers, 3 to 270, make one item of 330 characters with no space in it at which to
  // cut.
  for (int b = 1; b <= 90; ++b) beats += (beats.empty() ? "" : ",") + std::to_string(b * 3);
  const std::string settings = "hr=60 snr=6 noise_mix=wander=1,emg=2,motion=3 pvc_at=" + beats;
  const spiky_record rec = spikes(2560, 256);
  test::record_dir dir;
  write_edf(dir / "long.edf", rec.view(256, settings));
  write_edf(dir / "again.edf", rec.view(256, settings));
  // Two writes of the same record must agree byte for byte, which a start time taken from the
  // clock could break.
  EXPECT_EQ(test::read_file(dir / "long.edf"), test::read_file(dir / "again.edf"));
  edf_reading edf(dir / "long.edf");
  ASSERT_TRUE(edf.ok);
  EXPECT_EQ(edf.hdr->startdate_year, 2000);
  EXPECT_EQ(edf.hdr->startdate_month, 1);
  EXPECT_EQ(edf.hdr->startdate_day, 1);
  EXPECT_EQ(edf.hdr->starttime_hour, 0);
  std::string joined;
  for (const auto& note : edf.annotations()) {
    const std::string text = note.annotation;
    if (!text.starts_with("settings: ")) continue;
    EXPECT_LE(text.size(), edf_annotation_room);
    // Here the space after the colon is dropped too, since a piece may begin in the middle of an
    // item.
    joined += text.substr(10);
  }
  // The pieces of the long item join without the spaces between pieces.
  std::string spaced = settings;
  std::erase(spaced, ' ');
  std::erase(joined, ' ');
  EXPECT_EQ(joined, spaced);
}

}  // namespace
}  // namespace dalvo
