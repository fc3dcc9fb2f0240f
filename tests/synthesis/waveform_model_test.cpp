// The waveform model: event tables by heart rate, the right-hand side at a
// known point, and the integration's record.
#include "synthesis/waveform_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace dalvo {
namespace {

struct model_fixture {
  ecg_params p;
  std::int64_t seed = -1;
  ran1_state table;
  synthesis_run run{p, seed, table};

  explicit model_fixture(double hrmean) {
    p.hrmean = hrmean;
    prepare_event_tables(run);
    run.h = 1.0 / 256;
  }
  // A constant RR of `rr` seconds over places 1..n + 1.
  void constant_rr(int n, double rr) {
    run.rrpc = allocate_vect(n + 1);
    for (int k = 1; k <= n + 1; ++k) run.rrpc[k] = rr;
    run.nsteps = n;
  }
};

TEST(PrepareEventTables, ScalesWidthsAndThePqsAnglesByTheHeartRate) {
  for (double hr : {10.0, 60.0, 200.0}) {
    model_fixture m(hr);
    const double f = std::sqrt(hr / 60.0), g = std::sqrt(f);
    const double ti[] = {-1.0471975511965976 * g, -0.2617993877991494 * f, 0.0,
                         0.2617993877991494 * f, 1.5707963267948966};
    const double ai[] = {1.2, -5.0, 30.0, -7.5, 0.75};
    const double bi[] = {0.25 * f, 0.1 * f, 0.1 * f, 0.1 * f, 0.4 * f};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(m.run.ti[i + 1], ti[i]) << hr << " " << i;
      EXPECT_EQ(m.run.ai[i + 1], ai[i]) << hr << " " << i;
      EXPECT_EQ(m.run.bi[i + 1], bi[i]) << hr << " " << i;
    }
    const auto before = m.run.ti;
    prepare_event_tables(m.run);  // starts again from the defaults: no compounding
    EXPECT_EQ(m.run.ti, before);
  }
}

TEST(Derivspqrst, AtTheStartPointCirclesAtTwoPiAndSumsTheEventTerms) {
  model_fixture m(60.0);
  m.constant_rr(4, 1.0);
  const double state[4] = {0.0, 1.0, 0.0, 0.04};
  double d[4] = {};
  derivspqrst(m.run, 0.0, state, d);
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], 6.283185307179586);
  // theta = 0: the R event (at 0) adds exp(0) * 0; the others add their tails.
  double dz = 0.0;
  for (int i = 1; i <= 5; ++i) {
    const double delta = 0.0 - m.run.ti[i];
    dz = dz -
         std::exp((delta * delta * (-0.5)) / (m.run.bi[i] * m.run.bi[i])) * (delta * m.run.ai[i]);
  }
  EXPECT_EQ(d[3], dz - (0.0 * (-0.005) + 0.04));
}

TEST(IntegrateModel, RecordsTheInitialZFirstAndIgnoresRrpcPastTheLastStep) {
  std::vector<std::vector<double>> records;
  for (double beyond : {1.0, 5.0, std::numeric_limits<double>::quiet_NaN()}) {
    model_fixture m(60.0);
    m.constant_rr(3000, 1.0);
    m.run.rrpc[3001] = beyond;
    vect z = allocate_vect(3000);
    integrate_model(m.run, z.get());
    records.emplace_back(z.get() + 1, z.get() + 3001);
  }
  EXPECT_EQ(records[0][0], 0.04);
  EXPECT_EQ(records[1], records[0]);
  EXPECT_EQ(records[2], records[0]);
}

TEST(IntegrateModel, CirclesOnceAndPeaksAtTheREventOncePerBeat) {
  model_fixture m(60.0);
  m.constant_rr(1024, 1.0);
  vect z = allocate_vect(1024);
  integrate_model(m.run, z.get());
  // The run starts on the R event; one beat is 256 steps, so the R wave
  // (the only z above 0.02) comes back three times within 1024 steps, a beat
  // apart.
  std::vector<int> peaks;
  for (int k = 2; k < 1024; ++k) {
    if (z[k] > z[k - 1] && z[k] >= z[k + 1] && z[k] > 0.02) peaks.push_back(k);
  }
  ASSERT_EQ(peaks.size(), 3u);
  EXPECT_NEAR(peaks[1] - peaks[0], 256, 1);
  EXPECT_NEAR(peaks[2] - peaks[1], 256, 1);
}

}  // namespace
}  // namespace dalvo
