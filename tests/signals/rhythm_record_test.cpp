// Records from the rhythm model: their RR rows measured against the R peaks
// they annotate, and their lengths against what the settings ask.
#include "signals/rhythm_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signals/synthesize_record.h"

namespace dalvo {
namespace {

// Applies the pairs in order to a default record. A refused setting is reported with its message
// but does not stop the loop, so the caller still gets a record with the other settings. A fatal
// assertion would not fit here: it returns without a value, and this function must return one.
synth_settings settings_of(const std::vector<std::pair<const char*, const char*>>& values) {
  synth_settings s;
  for (const auto& [name, value] : values) {
    if (auto error = set_setting(s, name, value)) ADD_FAILURE() << *error;
  }
  return s;
}

struct rr_case {
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// rr_case; without it a failure would print the raw bytes of the case.
void PrintTo(const rr_case& c, std::ostream* os) { *os << c.what; }

class RhythmRecordRr : public testing::TestWithParam<rr_case> {};

// Every R of the record has its row, and each row's interval is the time
// from the R before it (R_0 at sample 0) to its own, to within the
// rounding of both to a sample.
TEST_P(RhythmRecordRr, EveryRowHoldsTheIntervalEndingAtItsR) {
  const synth_record record =
      synthesize_record(settings_of(GetParam().settings), ground_truth::compute);
  std::vector<std::int64_t> r_samples;
  for (const fiducial& f : record.fiducials) {
    if (f.kind == wave::r) r_samples.push_back(f.sample);
  }
  ASSERT_GT(r_samples.size(), 20u);
  // Fatal, because the loop below runs over the rows and indexes r_samples with the same i.
  ASSERT_EQ(record.rr.size(), r_samples.size());
  std::int64_t before = 0;
  for (std::size_t i = 0; i < record.rr.size(); ++i) {
    const rr_row& row = record.rr[i];
    EXPECT_EQ(row.r_sample, r_samples[i]) << i;
    EXPECT_EQ(row.r_time_s, static_cast<double>(row.r_sample) / record.rate) << i;
    const double measured = static_cast<double>(row.r_sample - before) / record.rate;
    // Each R can be half a sample off, so the distance between two can be off by one sample; 1.5
    // leaves half a sample to spare. At rate 500 the tolerance is 3 ms.
    EXPECT_NEAR(row.rr_s, measured, 1.5 / record.rate) << "beat " << row.beat;
    before = row.r_sample;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, RhythmRecordRr,
    testing::Values(rr_case{"ectopic_beats_for_a_duration",
                            {{"pvc", "0.1"}, {"pac", "0.05"}, {"duration", "60"}}},
                    rr_case{"fibrillation_episodes", {{"rhythm", "sinus:20,af:30,sinus:10"}}},
                    rr_case{"a_rate_schedule", {{"hr_schedule", "0:60,20:150,40:80"}}},
                    rr_case{"a_number_of_beats",
                            {{"pvc_at", "5,9"}, {"beats", "40"}, {"rate", "500"}}}),
    [](const testing::TestParamInfo<rr_case>& info) { return std::string(info.param.what); });

struct length_case {
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;
  double seconds;
};
void PrintTo(const length_case& c, std::ostream* os) { *os << c.what; }

class RhythmRecordLength : public testing::TestWithParam<length_case> {};

TEST_P(RhythmRecordLength, LastsAsLongAsTheSettingsAsk) {
  const synth_settings s = settings_of(GetParam().settings);
  const synth_record record = synthesize_record(s, ground_truth::skip);
  EXPECT_EQ(record.length(),
            static_cast<std::uint64_t>(std::llround(GetParam().seconds * record.rate)));
  // The length worked out from the settings alone must agree with that of the record made.
  EXPECT_EQ(rhythm_record_length(s), record.length());
}

// Without a duration the later end counts: a schedule ending at 40 s outlasts 10 + 20 s of
// episodes, while one ending at 5 s gives way to them. A duration overrides the schedule's end: 30
// s at rate 360 is 10800 samples, though the last point is at 120 s.
INSTANTIATE_TEST_SUITE_P(
    Records, RhythmRecordLength,
    testing::Values(
        length_case{
            "a_schedule_to_its_last_point", {{"hr_schedule", "0:60,120:150,300:70"}}, 300.0},
        length_case{"a_schedule_past_the_episodes",
                    {{"hr_schedule", "0:60,40:90"}, {"rhythm", "sinus:10,af:20"}},
                    40.0},
        length_case{"episodes_past_the_schedule",
                    {{"hr_schedule", "0:60,5:90"}, {"rhythm", "sinus:10,af:20"}},
                    30.0},
        length_case{"a_duration_before_the_last_point",
                    {{"hr_schedule", "0:60,120:150"}, {"duration", "30"}, {"rate", "360"}},
                    30.0}),
    [](const testing::TestParamInfo<length_case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace dalvo
