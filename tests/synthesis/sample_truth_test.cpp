// The phase and RR interval the engine records per sample on request, against
// the plain implementation of the model (which takes atan2 of every state itself),
// and the samples of such a run against those of a run that records nothing.
#include <gtest/gtest.h>

#include <vector>

#include "synthesis/ecg_gen.h"
#include "synthesis/plain_synthesis.h"

namespace dalvo {
namespace {

struct truth_case {
  const char* what;
  double hrmean;
  int sf = 256, sfecg = 256;
  double Anoise = 0.0;
};
void PrintTo(const truth_case& c, std::ostream* os) { *os << c.what; }

class SampleTruth : public testing::TestWithParam<truth_case> {};

TEST_P(SampleTruth, IsThePlainReadingsPhaseAndRrAndLeavesTheSamplesAlone) {
  const truth_case& c = GetParam();
  ecg_gen with_truth, without, plain;
  for (ecg_gen* g : {&with_truth, &without, &plain}) {
    g->params.hrmean = c.hrmean;
    g->params.sf = c.sf;
    g->params.sfecg = c.sfecg;
    g->params.Anoise = c.Anoise;
  }
  sample_truth truth;
  const ecg_signal got = generate_signal(with_truth, truth);
  const ecg_signal alone = generate_signal(without);
  const test::plain_run want = test::run_plain_synthesis(plain);

  const std::vector<double> samples(got.view().begin(), got.view().end());
  EXPECT_EQ(samples, std::vector<double>(alone.view().begin(), alone.view().end()));
  EXPECT_EQ(samples, want.signal);
  EXPECT_EQ(truth.theta, want.theta);
  EXPECT_EQ(truth.rr, want.rr_in_force);
  EXPECT_EQ(std::vector<double>(truth.event_angle.begin(), truth.event_angle.end()),
            want.event_angle);
  ASSERT_EQ(truth.theta.size(), got.nsamples);
  EXPECT_EQ(truth.theta[0], 0.0) << "the trajectory starts at (1, 0), the R angle";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SampleTruth,
    testing::Values(truth_case{"thirty", 30.0}, truth_case{"fastest", 200.0},
                    truth_case{"with_noise", 90.0, 256, 256, 0.05},
                    truth_case{"internal_rate_twice_the_output", 60.0, 512, 256}),
    [](const testing::TestParamInfo<truth_case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace dalvo
