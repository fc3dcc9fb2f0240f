// Output conditioning: downsampling, the exact output range, the first
// sample's formula and the noise draws.
#include "synthesis/output_conditioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synthesis/ran1.h"

namespace dalvo {
namespace {

// The members run is built from must be declared before it, as they are initialised in this order.
// The tests change p and seed after construction and expect the run to see it, and they read the
// advanced seed back from here.
struct conditioning {
  ecg_params p;
  std::int64_t seed = -1;
  ran1_state table;
  synthesis_run run{p, seed, table};
};

std::vector<double> record(int n) {
  std::vector<double> z(n + 1, 0.0);
  for (int k = 1; k <= n; ++k) z[k] = std::sin(0.7 * k) + 0.01 * k;
  return z;
}

TEST(ConditionOutput, KeepsEveryDecimthPlaceStartingWithTheFirst) {
  // Keeping places 1, 3, 5 and so on rounds the count up: 7 and 8 steps both give 4 samples, 9
  // give 5.
  for (auto [nsteps, want] : {std::pair{7, 4}, std::pair{8, 4}, std::pair{9, 5}}) {
    conditioning c;
    c.run.nsteps = nsteps;
    std::vector<double> z(nsteps + 1);
    for (int k = 1; k <= nsteps; ++k) z[k] = k;
    std::vector<double> out(nsteps + 1, -99.0);
    EXPECT_EQ(condition_output(c.run, z.data(), 2, out.data()), static_cast<std::uint64_t>(want));
    // places 1, 3, 5, ... scaled from the range 1..(last kept)
    for (int m = 1; m <= want; ++m) {
      const double kept = 1 + 2 * (m - 1);
      // Each input value is its own place number, so the expected range ends at the last kept
      // place. For 8 steps that is 7, not 8: place 3 becomes 2 * 1.6 / 6 - 0.4, about 0.133.
      EXPECT_EQ(out[m], ((kept - 1.0) * 1.6) / ((1 + 2 * (want - 1)) - 1.0) + (-0.4)) << m;
    }
    EXPECT_EQ(out[0], -99.0);
  }
}

TEST(ConditionOutput, SpansMinusPointFourToOnePointTwoFromTheFirstSamplesFormula) {
  conditioning c;
  c.run.nsteps = 1000;
  std::vector<double> z = record(1000);
  const double zmin = *std::min_element(z.begin() + 1, z.end());
  const double zmax = *std::max_element(z.begin() + 1, z.end());
  // Saved beforehand, like the extremes, because the call below writes its output over its input.
  const double first = z[1];
  condition_output(c.run, z.data(), 1, z.data());
  EXPECT_EQ(*std::min_element(z.begin() + 1, z.end()), -0.4);
  EXPECT_NEAR(*std::max_element(z.begin() + 1, z.end()), 1.2, 2.3e-16);
  EXPECT_EQ(z[1], ((first - zmin) * 1.6) / (zmax - zmin) + (-0.4));
}

TEST(ConditionOutput, DrawsOneNoiseValuePerSampleInOrder) {
  conditioning quiet, noisy;
  noisy.p.Anoise = 0.25;
  quiet.run.nsteps = noisy.run.nsteps = 500;
  std::vector<double> a = record(500), b = record(500);
  condition_output(quiet.run, a.data(), 1, a.data());
  condition_output(noisy.run, b.data(), 1, b.data());
  // Replays the stream from the same seed and a fresh table, so each sample must have used the
  // draw of its own position.
  std::int64_t seed = -1;
  ran1_state table;
  for (int m = 1; m <= 500; ++m) {
    const double u = ran1(seed, table);
    ASSERT_EQ(b[m], ((u + u) - 1.0) * 0.25 + a[m]) << m;
  }
  // Equal seeds at the end show that no further draws were made.
  EXPECT_EQ(noisy.seed, seed);
}

TEST(ConditionOutput, SkipsNoiseDrawsThatCannotChangeASampleWhenNothingReadsTheStreamLater) {
  conditioning c;  // Anoise 0 and seed 1: the next run reseeds before any output
  c.run.nsteps = 100;
  c.seed = 12345;
  std::vector<double> z = record(100);
  condition_output(c.run, z.data(), 1, z.data());
  // An unchanged seed is the sign that nothing was drawn.
  EXPECT_EQ(c.seed, 12345);
  conditioning kept;  // a negative seed continues the stream in the next run
  kept.p.seed = -4;
  kept.run.nsteps = 100;
  kept.seed = 12345;
  // The input is the already scaled record, which is fine here because only the seed is checked.
  condition_output(kept.run, z.data(), 1, z.data());
  EXPECT_NE(kept.seed, 12345);
}

}  // namespace
}  // namespace dalvo
