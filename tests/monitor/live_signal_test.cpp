// The live signal: the stream's own samples until a change, then the new
// settings from the next beat on, with no gap and no step in the trace.
#include "monitor/live_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "signals/heart_stream.h"
#include "signals/rhythm_options.h"
#include "signals/rhythm_record.h"

namespace dalvo::monitor {
namespace {

// Pulls blocks from a live_signal and compares them with signal_stream or heart_stream, then hands
// it a prepared_source and watches the change come in. settings_of turns name and value rows into
// settings, and a refused row fails the test while the other rows still apply. A change only waits
// at first: later calls of next bring it in, so the tests keep pulling blocks until
// change_waiting, the beats or the leads show that it has happened.
synth_settings settings_of(std::initializer_list<std::pair<const char*, const char*>> rows) {
  synth_settings s;
  for (const auto& [name, value] : rows) {
    if (auto why = set_setting(s, name, value)) ADD_FAILURE() << *why;
  }
  return s;
}

// Everything the live signal makes in blocks of `block` samples, checking
// that each block starts where the last ended.
struct run {
  // Starts at sample 0 without gaps, so a beat's sample number is also its index here.
  std::vector<double> samples;
  std::vector<live_beat> beats;
};
// `total` is the length to reach, not the number to add: a call with 5 * 256 and then one with 15
// * 256 on the same run adds 10 * 256 samples the second time.
void make(live_signal& signal, std::size_t total, std::size_t block, run& into) {
  live_block b;
  while (into.samples.size() < total) {
    signal.next(std::min(block, total - into.samples.size()), b);
    ASSERT_EQ(b.start, static_cast<std::int64_t>(into.samples.size()));
    ASSERT_EQ(b.samples.size(), 1u);
    into.samples.insert(into.samples.end(), b.samples[0].begin(), b.samples[0].end());
    into.beats.insert(into.beats.end(), b.beats.begin(), b.beats.end());
  }
}

TEST(LiveSignal, UntilAChangeItIsTheStreamOfTheSameSettingsBitForBit) {
  const synth_settings s =
      settings_of({{"hr", "75"}, {"pvc", "0.2"}, {"wander", "0.2"}, {"emg", "0.05"}});
  stream_settings plain = stream_settings_from(s);
  // The samples are compared exactly, so the plain stream must have the same noise settings as the
  // live signal.
  plain.noise = s.labelled_noise;
  signal_stream stream(plain);
  stream_block expected;
  // One call for all 5120 samples, while the live signal makes them ten at a time: the values must
  // not depend on the block size.
  stream.next(20 * 256, expected);

  live_signal signal(s);
  run got;
  make(signal, expected.samples.size(), 10, got);
  ASSERT_EQ(got.samples.size(), expected.samples.size());
  for (std::size_t i = 0; i < got.samples.size(); ++i) {
    ASSERT_EQ(got.samples[i], expected.samples[i]) << "sample " << i;
  }
  std::vector<live_beat> r_peaks;
  for (const fiducial& f : expected.fiducials) {
    if (f.kind == wave::r) r_peaks.push_back({f.sample, beat_letter(f.type)});
  }
  ASSERT_EQ(got.beats.size(), r_peaks.size());
  for (std::size_t i = 0; i < r_peaks.size(); ++i) {
    EXPECT_EQ(got.beats[i].sample, r_peaks[i].sample);
    EXPECT_EQ(got.beats[i].label, r_peaks[i].label);
  }
}

TEST(LiveSignal, AChangeTakesOverAtTheNextBeatWithoutAStepInTheTrace) {
  live_signal signal(settings_of({{"hr", "60"}}));
  run got;
  make(signal, 5 * 256, 10, got);
  // Samples 0 to 1279 exist by now, so 1280 is the first one the change could affect.
  const std::int64_t asked_at = static_cast<std::int64_t>(got.samples.size());
  const std::size_t beats_before = got.beats.size();
  signal.change(std::make_unique<prepared_source>(settings_of({{"hr", "120"}})));
  make(signal, 15 * 256, 10, got);
  EXPECT_FALSE(signal.change_waiting());
  EXPECT_EQ(signal.settings().hr, 120.0);

  // The first beat after the request is where the new settings join, at
  // most one old interval later; every interval after it is the new rate's.
  ASSERT_GT(got.beats.size(), beats_before + 10);
  const live_beat& joined = got.beats[beats_before];
  EXPECT_GE(joined.sample, asked_at);
  // At 60 beats a minute and 256 Hz a beat comes every 256 samples; the 26 more allow about a
  // tenth for an interval that varies.
  EXPECT_LE(joined.sample, asked_at + 256 + 26);
  for (std::size_t b = beats_before + 1; b < got.beats.size(); ++b) {
    // 120 beats a minute is 0.5 s, or 128 samples, from one R peak to the next.
    const double rr = static_cast<double>(got.beats[b].sample - got.beats[b - 1].sample) / 256.0;
    EXPECT_NEAR(rr, 0.5, 0.05) << "interval ending at beat " << b;
  }
  // No step: around the join the trace moves no more from sample to sample
  // than it does at the other R peaks.
  const auto largest_step_near = [&](std::int64_t at) {
    double largest = 0.0;
    // Starts at 1 or later because each step is taken from the sample before.
    for (std::int64_t i = std::max<std::int64_t>(1, at - 5); i <= at + 5; ++i) {
      const auto k = static_cast<std::size_t>(i);
      largest = std::max(largest, std::fabs(got.samples[k] - got.samples[k - 1]));
    }
    return largest;
  };
  // The joining beat is left out, or it would raise the very limit it is measured against.
  double elsewhere = 0.0;
  for (std::size_t b = 1; b < got.beats.size(); ++b) {
    if (b != beats_before) elsewhere = std::max(elsewhere, largest_step_near(got.beats[b].sample));
  }
  EXPECT_LE(largest_step_near(joined.sample), elsewhere * 1.05);
}

TEST(LiveSignal, AChangeTakesOverFromARhythmWithoutNormalBeats) {
  // Ventricular tachycardia has no normal R to wait for.
  if (find_rhythm("vt") == nullptr) GTEST_SKIP() << "the tool has no vt rhythm yet";
  live_signal signal(settings_of({{"leads", "II"}, {"rhythm", "vt:600"}}));
  live_block b;
  for (int block = 0; block < 100; ++block) signal.next(10, b);
  signal.change(std::make_unique<prepared_source>(settings_of({{"leads", "II"}, {"hr", "60"}})));
  std::vector<live_beat> after;
  // The bound of 7680 samples ends the loop even if the change never comes in, and the checks
  // below then fail.
  while (after.size() < 4 && signal.samples_made() < 30 * 256) {
    signal.next(10, b);
    // The block in which the change comes in counts whole and may still hold beats of the old
    // rhythm, so only the last label is checked.
    if (!signal.change_waiting()) after.insert(after.end(), b.beats.begin(), b.beats.end());
  }
  EXPECT_FALSE(signal.change_waiting());
  EXPECT_EQ(b.rhythm, "N");
  ASSERT_GE(after.size(), 4u);
  EXPECT_EQ(after.back().label, 'N');
}

TEST(LiveSignal, WithLeadsItIsTheHeartsStreamBitForBitAndAChangeOfLeadsStartsANewBlock) {
  const synth_settings twelve = settings_of({{"leads", "12"}, {"rate", "500"}, {"emg", "0.02"}});
  heart_stream stream(heart_stream_settings_from(twelve));
  heart_block expected;
  stream.next(5 * 500, expected);

  live_signal signal(twelve);
  live_block b;
  std::vector<double> frames;
  while (frames.size() < expected.frames.size()) {
    signal.next(20, b);
    ASSERT_EQ(b.leads, stream.lead_names());
    for (std::size_t i = 0; i < b.samples[0].size(); ++i) {
      // The live block keeps one vector per lead, while the expected frames hold sample 0 of all
      // twelve leads, then sample 1, and so on; this puts them in that order.
      for (const auto& lead : b.samples) frames.push_back(lead[i]);
    }
  }
  ASSERT_EQ(frames, expected.frames);

  signal.change(
      std::make_unique<prepared_source>(settings_of({{"leads", "I,II"}, {"rate", "500"}})));
  std::int64_t next_start = signal.samples_made();
  bool changed = false;
  for (int block = 0; block < 200 && !changed; ++block) {
    signal.next(20, b);
    ASSERT_EQ(b.start, next_start);
    // Advances by the block's real length, not by 20, so a block cut short where the leads change
    // still has to join up with the next.
    next_start += static_cast<std::int64_t>(b.samples[0].size());
    for (const auto& lead : b.samples) ASSERT_EQ(lead.size(), b.samples[0].size());
    changed = b.leads.size() == 2;
    if (!changed) {
      ASSERT_EQ(b.samples.size(), 12u);
    }
  }
  ASSERT_TRUE(changed);
  EXPECT_EQ(b.leads, (std::vector<std::string>{"I", "II"}));
  signal.next(20, b);
  EXPECT_EQ(b.start, next_start);
  EXPECT_EQ(b.samples.size(), 2u);
}

}  // namespace
}  // namespace dalvo::monitor
