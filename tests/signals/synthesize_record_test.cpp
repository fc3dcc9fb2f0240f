// Records from settings: the fiducials measured against the signal they
// annotate, and the exact lengths against the whole runs they start.
#include "signals/synthesize_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "signals/fiducial_tracker.h"
#include "signals/rhythm_record.h"

namespace dalvo {
namespace {

synth_settings settings_of(const std::vector<std::pair<const char*, const char*>>& values) {
  synth_settings s;
  for (const auto& [name, value] : values) {
    if (auto error = set_setting(s, name, value)) ADD_FAILURE() << *error;
  }
  return s;
}

std::vector<double> samples_of(const synth_record& r) {
  return {r.samples().begin(), r.samples().end()};
}

struct fiducial_case {
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;
};
void PrintTo(const fiducial_case& c, std::ostream* os) { *os << c.what; }

class Fiducials : public testing::TestWithParam<fiducial_case> {};

// Beat 0 starts on its R (sample 0) and holds R, S and T, every later beat
// P, Q, R, S, T; every R is the signal's peak between its Q and S (to a
// sample), beat 0's between the start and its S; N beats give N R peaks after
// the one at sample 0; and the intervals between R annotations keep the
// heart rate asked for.
TEST_P(Fiducials, FollowTheSignalTheyAnnotate) {
  synth_settings s = settings_of(GetParam().settings);
  s.beats = 40;
  const synth_record record = synthesize_record(s, ground_truth::compute);
  const std::vector<double> x = samples_of(record);

  std::vector<std::vector<fiducial>> beats(41);
  std::int64_t last_sample = -1;
  for (const fiducial& f : record.fiducials) {
    ASSERT_GE(f.sample, last_sample) << "out of sample order";
    ASSERT_LT(static_cast<std::uint64_t>(f.sample), record.length());
    last_sample = f.sample;
    ASSERT_GE(f.beat, 0);
    ASSERT_LE(f.beat, 40);
    beats[static_cast<std::size_t>(f.beat)].push_back(f);
  }
  auto kinds = [](const std::vector<fiducial>& beat) {
    std::string letters;
    for (const fiducial& f : beat) letters += wave_letter(f.kind);
    return letters;
  };
  ASSERT_EQ(kinds(beats[0]), "RST");
  EXPECT_EQ(beats[0][0].sample, 0);
  const auto first_peak = std::max_element(x.begin(), x.begin() + beats[0][1].sample + 1);
  EXPECT_LE(first_peak - x.begin(), 1) << "the record starts on its R peak";
  std::vector<std::int64_t> r_samples;
  for (std::size_t n = 1; n < beats.size(); ++n) {
    ASSERT_EQ(kinds(beats[n]), "PQRST") << "beat " << n;
    const std::int64_t q = beats[n][1].sample, r = beats[n][2].sample, s_wave = beats[n][3].sample;
    const auto peak = std::max_element(x.begin() + q, x.begin() + s_wave + 1) - x.begin();
    EXPECT_LE(std::abs(peak - r), 1) << "beat " << n << ": R at " << r << ", peak at " << peak;
    r_samples.push_back(r);
  }
  ASSERT_EQ(record.rr.size(), 41u);
  EXPECT_EQ(record.rr[0].beat, 0);
  EXPECT_EQ(record.rr[0].r_sample, 0);
  for (std::size_t i = 0; i < r_samples.size(); ++i) {
    EXPECT_EQ(record.rr[i + 1].beat, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(record.rr[i + 1].r_sample, r_samples[i]);
    EXPECT_EQ(record.rr[i + 1].r_time_s, static_cast<double>(r_samples[i]) / record.rate);
  }
  // The mean of 39 measured intervals against 60/hr: the series has that
  // mean over its whole length, so a few per cent covers the variability.
  const double mean_rr = static_cast<double>(r_samples.back() - r_samples.front()) /
                         (static_cast<double>(r_samples.size() - 1) * record.rate);
  EXPECT_NEAR(mean_rr, 60.0 / s.hr, 0.04 * 60.0 / s.hr);
  // The model's RR series at the R peaks has the mean the annotated
  // intervals measure. (It changes value on its own grid of steps, not at
  // the beats, so single intervals differ.)
  double model_sum = 0.0;
  for (std::size_t i = 1; i + 1 < record.rr.size(); ++i) model_sum += record.rr[i].rr_s;
  EXPECT_NEAR(model_sum / static_cast<double>(record.rr.size() - 2), mean_rr, 0.04 * mean_rr);
}

INSTANTIATE_TEST_SUITE_P(
    HeartRates, Fiducials,
    testing::Values(fiducial_case{"hr10", {{"hr", "10"}}}, fiducial_case{"hr30", {{"hr", "30"}}},
                    fiducial_case{"hr60", {{"hr", "60"}}}, fiducial_case{"hr120", {{"hr", "120"}}},
                    fiducial_case{"hr200", {{"hr", "200"}, {"hrstd", "2"}}},
                    fiducial_case{"high_hrstd", {{"hr", "80"}, {"hrstd", "8"}}},
                    fiducial_case{"rate360", {{"rate", "360"}, {"hr", "75"}}}),
    [](const testing::TestParamInfo<fiducial_case>& info) { return std::string(info.param.what); });

// The fiducials found during the integration, where atan2 is taken only for
// steps that may complete something, against the tracker fed the phase of
// every sample of the reference run that records them all; and the RR value
// of each R row against the one recorded at its sample.
class FiducialsWhileIntegrating : public testing::TestWithParam<fiducial_case> {};

TEST_P(FiducialsWhileIntegrating, AreThoseOfThePhaseOfEverySample) {
  const synth_settings s = settings_of(GetParam().settings);
  const synth_record record = synthesize_record(s, ground_truth::compute);

  ecg_gen g;
  g.params = engine_params(s);
  sample_truth truth;
  const ecg_signal reference = generate_signal(g, truth);
  beat_events events;
  for (int i = 0; i < wave_count; ++i) events.angle[i] = truth.event_angle[i];
  const std::vector<fiducial> want = find_fiducials(truth.theta, events);

  EXPECT_EQ(samples_of(record),
            std::vector<double>(reference.view().begin(), reference.view().end()));
  ASSERT_GT(want.size(), 5u * 200u);
  EXPECT_EQ(record.fiducials, want);
  std::vector<fiducial> r_peaks;
  std::copy_if(want.begin(), want.end(), std::back_inserter(r_peaks),
               [](const fiducial& f) { return f.kind == wave::r; });
  ASSERT_EQ(record.rr.size(), r_peaks.size());
  for (std::size_t j = 0; j < r_peaks.size(); ++j) {
    const rr_row& row = record.rr[j];
    EXPECT_EQ(row.beat, r_peaks[j].beat) << j;
    EXPECT_EQ(row.r_sample, r_peaks[j].sample) << j;
    EXPECT_EQ(row.r_time_s, static_cast<double>(r_peaks[j].sample) / record.rate) << j;
    EXPECT_EQ(row.rr_s, truth.rr[static_cast<std::size_t>(r_peaks[j].sample)]) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FiducialsWhileIntegrating,
    testing::Values(
        fiducial_case{"hr10", {{"hr", "10"}}}, fiducial_case{"hr30", {{"hr", "30"}}},
        fiducial_case{"hr60", {{"hr", "60"}}}, fiducial_case{"hr120", {{"hr", "120"}}},
        fiducial_case{"hr200", {{"hr", "200"}, {"hrstd", "2"}}},
        fiducial_case{"high_hrstd", {{"hr", "80"}, {"hrstd", "8"}}},
        fiducial_case{"rate360", {{"rate", "360"}, {"hr", "75"}}},
        fiducial_case{"noise", {{"hr", "90"}, {"noise", "0.1"}, {"seed", "5"}}},
        fiducial_case{
            "other_bands",
            {{"hr", "45"}, {"lf", "0.3"}, {"hf", "0.9"}, {"ratio", "1"}, {"rate", "500"}}}),
    [](const testing::TestParamInfo<fiducial_case>& info) { return std::string(info.param.what); });

struct length_case {
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;
  std::int64_t series_beats;  // the span the record must come from
  std::int64_t samples = -1;  // -1: by beats
};
void PrintTo(const length_case& c, std::ostream* os) { *os << c.what; }

class ExactLength : public testing::TestWithParam<length_case> {};

// The record is the start of the whole run with series_beats raised to the
// first of 256, 512, ... that is long enough: its samples bit for bit, its
// fiducials and RR rows those of the whole run before its end.
TEST_P(ExactLength, IsTheStartOfTheFirstWholeRunLongEnough) {
  const length_case& c = GetParam();
  const synth_settings s = settings_of(c.settings);
  const synth_record record = synthesize_record(s, ground_truth::compute);
  EXPECT_EQ(record.series_beats, c.series_beats);

  synth_settings whole_settings = s;
  whole_settings.beats.reset();
  whole_settings.duration.reset();
  whole_settings.series_beats = c.series_beats;
  const synth_record whole = synthesize_record(whole_settings, ground_truth::compute);
  ASSERT_LE(record.length(), whole.length());
  const std::vector<double> all = samples_of(whole);
  EXPECT_EQ(samples_of(record), std::vector<double>(all.begin(), all.begin() + record.length()));
  std::vector<fiducial> before_end;
  for (const fiducial& f : whole.fiducials) {
    if (static_cast<std::uint64_t>(f.sample) < record.length()) before_end.push_back(f);
  }
  EXPECT_EQ(record.fiducials, before_end);
  ASSERT_LE(record.rr.size(), whole.rr.size());
  for (std::size_t i = 0; i < record.rr.size(); ++i) {
    EXPECT_EQ(record.rr[i].r_sample, whole.rr[i].r_sample);
    EXPECT_EQ(record.rr[i].rr_s, whole.rr[i].rr_s);
  }
  EXPECT_NE(record.description.find(" series_beats=" + std::to_string(c.series_beats) + " "),
            std::string::npos)
      << record.description;

  if (c.samples >= 0) {
    EXPECT_EQ(record.length(), static_cast<std::uint64_t>(c.samples));
  } else {
    // N R peaks after beat 0's at sample 0, and the record ends right before
    // the first fiducial of beat N+1's run of waves: the whole run's next
    // fiducial is beat N+1's.
    const auto n = *s.beats;
    EXPECT_EQ(std::count_if(record.fiducials.begin(), record.fiducials.end(),
                            [](const fiducial& f) { return f.kind == wave::r; }),
              n + 1);
    EXPECT_EQ(record.fiducials.back().beat, n);
    EXPECT_EQ(record.fiducials.back().kind, wave::t);
    ASSERT_GT(whole.fiducials.size(), record.fiducials.size());
    EXPECT_EQ(whole.fiducials[record.fiducials.size()].beat, n + 1);
    EXPECT_EQ(whole.fiducials[record.fiducials.size()].kind, wave::p);
  }
  // A shorter span would not have done (or there is none).
  if (c.series_beats > s.series_beats) {
    synth_settings shorter = s;
    shorter.beats.reset();
    shorter.duration.reset();
    shorter.series_beats = c.series_beats / 2;
    const synth_record short_run = synthesize_record(shorter, ground_truth::compute);
    if (c.samples >= 0) {
      EXPECT_LT(short_run.length(), static_cast<std::uint64_t>(c.samples));
    } else {
      EXPECT_LE(short_run.rr.size(), static_cast<std::size_t>(*s.beats));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ExactLength,
    testing::Values(
        length_case{"beats100", {{"beats", "100"}}, 256},
        length_case{"beats1", {{"beats", "1"}}, 256},
        length_case{"beats300_raises_the_span", {{"beats", "300"}}, 512},
        length_case{
            "beats100_at_hr120_hrstd12", {{"beats", "100"}, {"hr", "120"}, {"hrstd", "12"}}, 256},
        length_case{"duration60", {{"duration", "60"}}, 256, 15360},
        length_case{"duration60_at_360hz", {{"duration", "60"}, {"rate", "360"}}, 256, 21600},
        length_case{
            "duration_rounds_to_nearest", {{"duration", "10.0014"}, {"rate", "360"}}, 256, 3601},
        length_case{"duration300_raises_the_span", {{"duration", "300"}}, 512, 76800},
        length_case{
            "series_beats_16_raised", {{"duration", "20"}, {"series_beats", "16"}}, 32, 5120}),
    [](const testing::TestParamInfo<length_case>& info) { return std::string(info.param.what); });

TEST(SynthesizeRecord, WithoutALengthIsTheEnginesRunBitForBitWithOrWithoutTruth) {
  ecg_gen g;
  const ecg_signal engine = generate_signal(g);
  const std::vector<double> want(engine.view().begin(), engine.view().end());
  const synth_settings s;
  const synth_record plain = synthesize_record(s, ground_truth::skip);
  const synth_record truth = synthesize_record(s, ground_truth::compute);
  EXPECT_EQ(samples_of(plain), want);
  EXPECT_EQ(samples_of(truth), want);
  EXPECT_TRUE(plain.fiducials.empty());
  EXPECT_FALSE(truth.fiducials.empty());
  EXPECT_EQ(plain.description,
            "hr=60 lf=0.1 hf=0.25 ratio=0.5 hrstd=1 noise=0 seed=1 series_beats=256 rate=256");
  const record_view v = truth.view();
  EXPECT_EQ(v.samples.data(), truth.samples().data()) << "the view is of the engine's buffer";
  EXPECT_EQ(v.samples.size(), truth.length());
  EXPECT_EQ(v.fiducials.size(), truth.fiducials.size());
  EXPECT_EQ(v.rate, 256.0);
  EXPECT_EQ(v.description, truth.description);
}

TEST(SynthesizeRecord, ANumberOfBeatsKeepsItsDurationAtAnyRate) {
  for (const char* rate : {"128", "256", "360", "500", "1000"}) {
    const synth_record r =
        synthesize_record(settings_of({{"beats", "100"}, {"rate", rate}}), ground_truth::skip);
    EXPECT_NEAR(static_cast<double>(r.length()) / r.rate, 100.0, 3.0) << rate;
  }
}

TEST(SynthesizeRecord, BrokenRulesAreInvalidArguments) {
  synth_settings s;
  s.beats = 10;
  s.duration = 10.0;
  EXPECT_THROW(synthesize_record(s, ground_truth::skip), std::invalid_argument);
  s = synth_settings{};
  s.hrstd = 7.0;
  EXPECT_THROW(synthesize_record(s, ground_truth::skip), std::invalid_argument);
}

// A sink that keeps what it is handed and checks the order of the calls:
// one header, blocks of whole frames, ground truth in sample order, one finish.
class collecting_sink final : public record_sink {
 public:
  void begin(const record_header& h) override {
    EXPECT_FALSE(begun_) << "begin twice";
    begun_ = true;
    header = h;
  }
  void put(const record_block& b) override {
    EXPECT_TRUE(begun_ && !finished_) << "a block outside begin..finish";
    EXPECT_EQ(b.frames.size() % header.lead_count(), 0u) << "a block of part of a frame";
    frames.insert(frames.end(), b.frames.begin(), b.frames.end());
    for (const fiducial& f : b.fiducials) {
      if (!fiducials.empty()) {
        EXPECT_GE(f.sample, fiducials.back().sample) << "out of order";
      }
      fiducials.push_back(f);
    }
    rhythm.insert(rhythm.end(), b.rhythm.begin(), b.rhythm.end());
    ++blocks;
  }
  void put_rr(std::span<const rr_row> rows) override {
    EXPECT_TRUE(begun_ && !finished_) << "RR rows outside begin..finish";
    rr.insert(rr.end(), rows.begin(), rows.end());
  }
  void finish() override {
    EXPECT_TRUE(begun_ && !finished_) << "finish twice or before begin";
    finished_ = true;
  }
  bool finished() const { return finished_; }

  record_header header;
  std::vector<double> frames;
  std::vector<fiducial> fiducials;
  std::vector<rhythm_change> rhythm;
  std::vector<rr_row> rr;
  int blocks = 0;

 private:
  bool begun_ = false, finished_ = false;
};

struct road_case {
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;
};
void PrintTo(const road_case& c, std::ostream* os) { *os << c.what; }

class RecordIntoSink : public testing::TestWithParam<road_case> {};

// Block by block or whole, a record is the same record: frames bit for bit,
// the same ground truth and RR rows, the length stated where it is known.
TEST_P(RecordIntoSink, HandsOnExactlyTheRecordMadeWhole) {
  const synth_settings s = settings_of(GetParam().settings);
  const synth_record whole = synthesize_record(s, ground_truth::compute);
  collecting_sink sink;
  const record_outline outline = synthesize_record_into(s, ground_truth::compute, sink);
  ASSERT_TRUE(sink.finished());
  EXPECT_EQ(sink.frames, samples_of(whole));
  EXPECT_EQ(sink.fiducials, whole.fiducials);
  EXPECT_EQ(sink.rhythm, whole.rhythm);
  EXPECT_EQ(outline.length, whole.length());
  EXPECT_EQ(outline.rate, whole.rate);
  EXPECT_EQ(sink.header.description, whole.description);
  EXPECT_EQ(outline.description, whole.description);
  EXPECT_TRUE(sink.header.ground_truth);
  if (!s.beats || !uses_rhythm_model(s)) {
    EXPECT_EQ(sink.header.length, whole.length());
  }
  ASSERT_EQ(sink.rr.size(), whole.rr.size());
  for (std::size_t i = 0; i < whole.rr.size(); ++i) {
    EXPECT_EQ(sink.rr[i].r_sample, whole.rr[i].r_sample) << i;
    EXPECT_EQ(sink.rr[i].rr_s, whole.rr[i].rr_s) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordIntoSink,
    testing::Values(
        road_case{"the_engine_for_a_duration", {{"duration", "300"}}},
        road_case{"the_engine_with_labelled_noise", {{"beats", "30"}, {"emg", "0.05"}}},
        road_case{"ectopic_beats", {{"pvc", "0.1"}, {"duration", "40"}}},
        road_case{"a_number_of_beats_in_fibrillation", {{"rhythm", "af:100"}, {"beats", "50"}}},
        road_case{"noise_in_mv_on_the_rhythm_model",
                  {{"pac", "0.1"}, {"duration", "30"}, {"wander", "0.2"}, {"mains", "0.05:60"}}},
        road_case{"an_snr_on_the_rhythm_model",
                  {{"pvc", "0.1"}, {"duration", "30"}, {"snr", "12"}}}),
    [](const testing::TestParamInfo<road_case>& info) { return std::string(info.param.what); });

// A sink that counts: the record of a length beyond the engine's series.
class counting_sink final : public record_sink {
 public:
  void begin(const record_header& h) override { header = h; }
  void put(const record_block& b) override {
    if (first.size() < 4096) first.insert(first.end(), b.frames.begin(), b.frames.end());
    frames += b.frames.size();
    largest_block = std::max(largest_block, b.frames.size());
    for (const fiducial& f : b.fiducials) {
      if (f.kind == wave::r) {
        ++r_peaks;
        last_r = f;
      }
    }
  }
  void put_rr(std::span<const rr_row> rows) override { rr_rows += rows.size(); }
  void finish() override {}

  record_header header;
  std::vector<double> first;
  std::uint64_t frames = 0;
  std::size_t largest_block = 0;
  std::uint64_t r_peaks = 0;
  std::uint64_t rr_rows = 0;
  fiducial last_r;
};

// Beyond 2^22 samples the steady engine's series cannot reach: the record
// comes from the rhythm model, says so, keeps its exact length, and never
// passes more than a second at a time.
TEST(SynthesizeRecord, ALengthBeyondTheEnginesSeriesComesFromTheRhythmModelBlockByBlock) {
  const synth_settings s = settings_of({{"hr", "10"}, {"beats", "11000"}, {"rate", "64"}});
  counting_sink sink;
  const record_outline outline = synthesize_record_into(s, ground_truth::skip, sink);
  EXPECT_EQ(sink.r_peaks, 11001u);  // beat 0's at sample 0, then beats 1 to 11000
  EXPECT_EQ(sink.last_r.beat, 11000);
  EXPECT_EQ(outline.last_r_beat, 11000);
  EXPECT_EQ(outline.length, sink.frames);
  EXPECT_GT(sink.frames, static_cast<std::uint64_t>(max_series_length));
  EXPECT_EQ(sink.rr_rows, 11001u);
  EXPECT_LE(sink.largest_block, 64u);
  EXPECT_EQ(sink.header.description, describe_settings(s) + " model=rhythm");

  // The same samples as the rhythm model's stream of these settings.
  signal_stream stream(stream_settings_from(s));
  stream_block block;
  stream.next(sink.first.size(), block);
  EXPECT_EQ(sink.first, block.samples);
}

TEST(SynthesizeRecord, PointsOfTheSettingsOutsideTheRecordAreNamed) {
  const synth_settings s = settings_of({{"hr_schedule", "0:60,120:150,300:70"},
                                        {"duration", "100"},
                                        {"pvc_at", "5,200"},
                                        {"rhythm", "sinus:50,af:50,sinus:10"}});
  const synth_record record = synthesize_record(s, ground_truth::compute);
  std::int64_t last_beat = 0;
  for (const fiducial& f : record.fiducials) {
    if (f.kind == wave::r) last_beat = f.beat;
  }
  EXPECT_EQ(
      settings_outside_record(s, record),
      (std::vector<std::string>{
          "hr_schedule point 120:150 lies after the end of the record (100 s)",
          "hr_schedule point 300:70 lies after the end of the record (100 s)",
          "pvc_at beat 200 lies after the record's last beat (" + std::to_string(last_beat) + ")",
          "rhythm episode sinus:10 at 100 s starts at or after the end of the record (100 s)"}));
  const synth_settings inside =
      settings_of({{"hr_schedule", "0:60,30:80"}, {"pac_at", "3"}, {"rhythm", "sinus:10,af:20"}});
  EXPECT_EQ(settings_outside_record(inside, synthesize_record(inside, ground_truth::compute)),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace dalvo
