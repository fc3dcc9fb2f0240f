// The RR series: its length by heart rate, its statistics, and its
// expansion to the integration steps (with the guard on the room).
#include "synthesis/rr_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "synthesis/ran1.h"

namespace dalvo {
namespace {

struct length_case {
  double hrmean;
  int rrlen;
};

class RrLength : public testing::TestWithParam<length_case> {};

TEST_P(RrLength, FollowsTheLogarithmFormulaAtTheRangeBoundaries) {
  ecg_params p;
  p.hrmean = GetParam().hrmean;
  EXPECT_EQ(rr_length(p), GetParam().rrlen);
}

// Just below 15, 30, 60 and 120 the product N 60/hrmean sf is a hair above
// a power of two, but the quotient of logarithms still comes out as the
// whole number, so the formula keeps the smaller length there.
INSTANTIATE_TEST_SUITE_P(HeartRates, RrLength,
                         testing::Values(length_case{10.0, 1 << 19}, length_case{14.9, 1 << 19},
                                         length_case{std::nextafter(15.0, 0.0), 1 << 18},
                                         length_case{15.0, 1 << 18}, length_case{29.9, 1 << 18},
                                         length_case{std::nextafter(30.0, 0.0), 1 << 17},
                                         length_case{30.0, 1 << 17}, length_case{59.9, 1 << 17},
                                         length_case{std::nextafter(60.0, 0.0), 1 << 16},
                                         length_case{60.0, 1 << 16}, length_case{119.9, 1 << 16},
                                         length_case{std::nextafter(120.0, 0.0), 1 << 15},
                                         length_case{120.0, 1 << 15}, length_case{200.0, 1 << 15}));

struct series {
  ecg_params p;
  std::int64_t seed = 0;
  ran1_state table;
  synthesis_run run{p, seed, table};

  explicit series(ecg_params params) : p(params) {
    run.h = 1.0 / p.sf;
    seed = -p.seed;
    run.rrlen = rr_length(p);
    make_rr_series(run);
    run.nsteps = make_rrpc(run);
  }
  std::span<const double> rr() const { return {run.rr.get() + 1, std::size_t(run.rrlen)}; }
};

TEST(MakeRrSeries, HasTheTargetMeanAndDeviation) {
  for (double hr : {60.0, 120.0}) {
    ecg_params p;
    p.hrmean = hr;
    const series s(p);
    const double mean = std::accumulate(s.rr().begin(), s.rr().end(), 0.0) / s.run.rrlen;
    EXPECT_NEAR(mean, 60.0 / hr, 1e-12) << hr;
    EXPECT_NEAR(stdev(s.run.rr.get(), s.run.rrlen), 60.0 / (hr * hr), 1e-12) << hr;
  }
}

TEST(MakeRrSeries, ASteadyHeartRateGivesEqualBeats) {
  ecg_params p;
  p.hrstd = 0.0;
  const series s(p);
  for (double v : s.rr()) ASSERT_EQ(v, 1.0);
  EXPECT_EQ(s.run.nsteps, 65536);  // 256 beats of exactly 256 steps
}

TEST(MakeRrSeries, DrawsOnePhasePerLineOfTheLowerHalf) {
  ecg_params p;
  p.Anoise = 0.1;  // the whole stream is used, so every phase is drawn
  const series s(p);
  std::int64_t seed = -1;
  ran1_state table;
  for (int i = 0; i < (1 << 15) - 1; ++i) ran1(seed, table);
  EXPECT_EQ(s.seed, seed);
}

TEST(MakeRrpc, HoldsEachBeatsFirstValueAcrossTheBeatAndEndsPastTheSeries) {
  const series s{ecg_params{}};
  const double* rr = s.run.rr.get();
  const double* rrpc = s.run.rrpc.get();
  // The first beat lasts rint(rr_1 / h) steps, all holding rr_1.
  const int first_end = static_cast<int>(std::rint(rr[1] / s.run.h));
  for (int k = 1; k <= first_end; ++k) ASSERT_EQ(rrpc[k], rr[1]) << k;
  EXPECT_EQ(rrpc[first_end + 1], rr[first_end + 1]);
  EXPECT_GE(s.run.nsteps, s.run.rrlen);
  EXPECT_LT(s.run.nsteps, s.run.rrlen + 300);
}

TEST(RrSeriesDeathTest, ASeriesOfFewerThanTwoValuesIsFatal) {
  EXPECT_EXIT(stdev(nullptr, 1), testing::ExitedWithCode(255),
              "^ERROR: my_assert FAIL: stdev\\(\\) line 104 in ecg_gen\n$");
}

TEST(RrSeriesDeathTest, ABeatPastTheRoomOfRrpcIsFatalNotAnOverrun) {
  ecg_params p;
  std::int64_t seed = -1;
  ran1_state table;
  synthesis_run run(p, seed, table);
  run.h = 1.0 / 256;
  run.rrlen = 4;
  run.rr = allocate_vect(4);
  for (int i = 1; i <= 4; ++i) run.rr[i] = 0.5;  // one beat of 128 steps: far past 2 * 4 places
  EXPECT_EXIT(make_rrpc(run), testing::ExitedWithCode(255),
              "^ERROR: my_assert FAIL: make_rrpc\\(\\) line 188 in ecg_gen\n$");
  for (int i = 1; i <= 4; ++i) run.rr[i] = -0.001;  // a backward step before place 1
  EXPECT_EXIT(make_rrpc(run), testing::ExitedWithCode(255), "make_rrpc\\(\\) line 188");
}

}  // namespace
}  // namespace dalvo
