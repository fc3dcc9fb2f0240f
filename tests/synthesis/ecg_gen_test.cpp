// The engine as its callers see it: parameter setting, the contract of one
// run, determinism, independence of engines, and the recorded reference runs
// reproduced bit for bit.
#include "synthesis/ecg_gen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "support/golden_file.h"
#include "support/sha256.h"
#include "synthesis/plain_synthesis.h"
#include "synthesis/synthesis_probe.h"

namespace dalvo {
namespace {

using test::f32le_hex;
using test::f64le_hex;

// NaN compares false with both bounds, so a range check written as "reject if below or above"
// would let it through. The four NaN cases guard against that.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Copies the samples into a vector, so that they can still be compared once the temporary signal
// returned by generate_signal is gone.
std::vector<double> samples_of(const ecg_signal& s) { return {s.view().begin(), s.view().end()}; }

struct param_case {
  const char* what;
  double hrmean, flo, fhi, lfhfratio;
  bool accepted;
};
// Test listings name a case, not its bytes.
void PrintTo(const param_case& c, std::ostream* os) { *os << c.what; }

class EcgSetParam : public testing::TestWithParam<param_case> {};

TEST_P(EcgSetParam, AcceptsExactlyTheInclusiveRangesAndChangesNothingOnRejection) {
  const param_case& c = GetParam();
  ecg_gen g;
  // None of these four values is a start-up value or appears in a case below, so a rejected call
  // that still wrote one parameter would show up in the comparison.
  ASSERT_TRUE(ecg_set_param(g, {70.0, 0.2, 0.3, 0.4}));
  const ecg_params before = g.params;
  EXPECT_EQ(ecg_set_param(g, {c.hrmean, c.flo, c.fhi, c.lfhfratio}), c.accepted);
  // Starts from the copy taken before the call: after a rejection the old set is expected
  // unchanged, after an acceptance only these four fields may differ.
  ecg_params expected = before;
  if (c.accepted) {
    expected.hrmean = c.hrmean;
    expected.flo = c.flo;
    expected.fhi = c.fhi;
    expected.lfhfratio = c.lfhfratio;
  }
  EXPECT_EQ(g.params, expected);
}

// nextafter gives the neighbouring double, so the inclusive bounds are pinned to the last bit:
// 200.0 passes and the next double above it does not. Each rejected case breaks one parameter and
// keeps the other three valid, so a missing check cannot hide behind another. flo_above_fhi shows
// that the two bands need not be in order.
INSTANTIATE_TEST_SUITE_P(
    Bounds, EcgSetParam,
    testing::Values(param_case{"lower_bounds", 10.0, 0.1, 0.25, 0.0, true},
                    param_case{"upper_bounds", 200.0, 0.5, 1.0, 1.0, true},
                    param_case{"flo_above_fhi", 60.0, 0.5, 0.25, 0.5, true},
                    param_case{"hrmean_low", std::nextafter(10.0, 0.0), 0.1, 0.25, 0.5, false},
                    param_case{"hrmean_high", std::nextafter(200.0, 300.0), 0.1, 0.25, 0.5, false},
                    param_case{"flo_low", 60.0, std::nextafter(0.1, 0.0), 0.25, 0.5, false},
                    param_case{"flo_high", 60.0, std::nextafter(0.5, 1.0), 0.25, 0.5, false},
                    param_case{"fhi_low", 60.0, 0.1, std::nextafter(0.25, 0.0), 0.5, false},
                    param_case{"fhi_high", 60.0, 0.1, std::nextafter(1.0, 2.0), 0.5, false},
                    param_case{"ratio_negative", 60.0, 0.1, 0.25,
                               -std::numeric_limits<double>::denorm_min(), false},
                    param_case{"ratio_high", 60.0, 0.1, 0.25, std::nextafter(1.0, 2.0), false},
                    param_case{"hrmean_nan", nan, 0.1, 0.25, 0.5, false},
                    param_case{"flo_nan", 60.0, nan, 0.25, 0.5, false},
                    param_case{"fhi_nan", 60.0, 0.1, nan, 0.5, false},
                    param_case{"ratio_nan", 60.0, 0.1, 0.25, nan, false},
                    param_case{"one_valid_one_infinite", 60.0, 0.1, 0.25,
                               std::numeric_limits<double>::infinity(), false}),
    [](const testing::TestParamInfo<param_case>& info) { return std::string(info.param.what); });

TEST(EcgGen, StartsWithTheServiceStartUpParameters) {
  // The golden tests set only the four values that ecg_set_param takes and leave the rest as they
  // are here, so a changed default would also change their runs.
  const ecg_params p = ecg_gen{}.params;
  EXPECT_EQ(p.N, 256);
  EXPECT_EQ(p.sf, 256);
  EXPECT_EQ(p.sfecg, 256);
  EXPECT_EQ(p.hrmean, 60.0);
  EXPECT_EQ(p.hrstd, 1.0);
  EXPECT_EQ(p.flo, 0.1);
  EXPECT_EQ(p.fhi, 0.25);
  EXPECT_EQ(p.flostd, 0.01);
  EXPECT_EQ(p.fhistd, 0.01);
  EXPECT_EQ(p.lfhfratio, 0.5);
  EXPECT_EQ(p.seed, 1);
  EXPECT_EQ(p.Anoise, 0.0);
}

// The reference runs: every stage is compared, so that a mismatch names the
// first stage where it starts.
class GoldenRun : public testing::TestWithParam<const char*> {};

// Returns void because ASSERT_EQ needs that. A wrong size leaves only this helper, before the loop
// can index past the end, and the caller goes on to its next check. The first four values make a
// mismatch readable, while the hash covers the whole stage.
void expect_stage(const char* name, const test::golden_stage& want, std::span<const double> got) {
  SCOPED_TRACE(name);
  ASSERT_EQ(got.size(), want.places);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(f64le_hex(got[i]), want.first4_f64le[i]) << i;
  EXPECT_EQ(test::sha256_of_doubles_le(got), want.sha256);
}

TEST_P(GoldenRun, ReproducesTheRecordedRunBitForBit) {
  const test::golden_run want = test::load_golden(GetParam());
  ecg_gen g;
  ASSERT_TRUE(ecg_set_param(g, {want.hrmean, want.flo, want.fhi, want.lfhfratio}));
  std::vector<double> z;
  // The probe is handed over by address and writes to z by reference, so both must live until
  // run_synthesis returns.
  const stage_probe probe = [&](synthesis_stage stage, std::span<const double> v) {
    switch (stage) {
      case synthesis_stage::rr:
        EXPECT_EQ(static_cast<int>(v.size()), want.rrlen);
        expect_stage("rr", want.rr, v);
        break;
      case synthesis_stage::rrpc:
        EXPECT_EQ(static_cast<int>(v.size()), want.nsteps);
        expect_stage("rrpc", want.rrpc, v);
        break;
      case synthesis_stage::z:
        expect_stage("z", want.z, v);
        // Kept beyond the callback, because the extremes are checked after the run.
        z.assign(v.begin(), v.end());
        break;
    }
  };
  const ecg_signal out = run_synthesis(g, &probe);
  // Fails if the z stage was never reported. It also protects the next two checks, since
  // min_element on an empty range returns end(), which must not be dereferenced.
  ASSERT_FALSE(z.empty());
  EXPECT_EQ(f64le_hex(*std::min_element(z.begin(), z.end())), f64le_hex(want.zmin));
  EXPECT_EQ(f64le_hex(*std::max_element(z.begin(), z.end())), f64le_hex(want.zmax));
  ASSERT_EQ(out.nsamples, want.nsamples);
  EXPECT_EQ(test::sha256_of_doubles_le(out.view()), want.full_sha256);
  // Must stop the test on a wrong count, as the loop below indexes the recorded list up to 721.
  ASSERT_EQ(want.first722_f32hex.size(), 722u);
  for (std::size_t i = 0; i < 722; ++i)
    EXPECT_EQ(f32le_hex(out.view()[i]), want.first722_f32hex[i]) << i;
}

// The oracle the shortcuts are checked against must itself be right.
TEST_P(GoldenRun, ThePlainReadingReproducesItToo) {
  const test::golden_run want = test::load_golden(GetParam());
  ecg_gen g;
  ASSERT_TRUE(ecg_set_param(g, {want.hrmean, want.flo, want.fhi, want.lfhfratio}));
  // Checked against the recording and not against the engine: if this test passes while the one
  // above fails, the difference lies in the engine and not in the oracle.
  const test::plain_run plain = test::run_plain_synthesis(g);
  EXPECT_EQ(test::sha256_of_doubles_le(plain.rr), want.rr.sha256);
  EXPECT_EQ(test::sha256_of_doubles_le(plain.z), want.z.sha256);
  EXPECT_EQ(test::sha256_of_doubles_le(plain.signal), want.full_sha256);
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, GoldenRun, testing::Values("default.json", "hr120.json"),
    [](const testing::TestParamInfo<const char*>& info) {
      // Test names may not contain a dot, so "default.json" becomes "default".
      return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

// The engine's shortcuts are exact only if they are exact everywhere, not
// just at the recorded heart rates: low rates skip underflowing event
// exponentials, other band settings move the zero spectral lines, and noise
// or a negative seed keep every generator draw.
struct oracle_case {
  const char* what;
  double hrmean, flo, fhi, lfhfratio;
  // The defaults equal the start-up parameters, so a case that leaves them out varies just the
  // four settable values.
  double Anoise = 0.0;
  int seed = 1;
  double hrstd = 1.0;
};
void PrintTo(const oracle_case& c, std::ostream* os) { *os << c.what; }

class AgainstThePlainImplementation : public testing::TestWithParam<oracle_case> {};

TEST_P(AgainstThePlainImplementation, EveryStageAndTheSignalAreBitIdentical) {
  const oracle_case& c = GetParam();
  // Two separate objects, because a run advances the generator state held in its ecg_gen. With a
  // shared one the second run would start from what the first left behind.
  ecg_gen engine, plain;
  for (ecg_gen* g : {&engine, &plain}) {
    ASSERT_TRUE(ecg_set_param(*g, {c.hrmean, c.flo, c.fhi, c.lfhfratio}));
    // Written straight into params, as ecg_set_param covers only the four rate and band values.
    g->params.Anoise = c.Anoise;
    g->params.seed = c.seed;
    g->params.hrstd = c.hrstd;
  }
  // Two runs in a row, so that a negative seed also sees the table a previous
  // run left behind.
  for (int round = 0; round < (c.seed < 0 ? 2 : 1); ++round) {
    // A run starts from rseed = -seed. Seed 1 gives -1, which restarts the stream, so one round is
    // enough. Seed -7 gives 7: on the fresh table of round 0 the generator seeds itself as for -1,
    // but in round 1 it keeps the used table, so the two rounds draw different streams.
    const test::plain_run want = test::run_plain_synthesis(plain);
    std::vector<double> rr, rrpc, z;
    const stage_probe probe = [&](synthesis_stage stage, std::span<const double> v) {
      // Any stage other than rr and rrpc lands in z, so a new stage would need its own branch
      // here.
      auto& into = stage == synthesis_stage::rr ? rr : stage == synthesis_stage::rrpc ? rrpc : z;
      into.assign(v.begin(), v.end());
    };
    const ecg_signal got = run_synthesis(engine, &probe);
    EXPECT_EQ(rr, want.rr);
    EXPECT_EQ(rrpc, want.rrpc);
    EXPECT_EQ(z, want.z);
    EXPECT_EQ(samples_of(got), want.signal);
  }
}

// just_below_fifteen sits where the series length changes. steady_heart_rate sets hrstd to 0,
// which scales the deviations to 0 and leaves beats of exactly 60 / 60 = 1 s.
INSTANTIATE_TEST_SUITE_P(
    Parameters, AgainstThePlainImplementation,
    testing::Values(oracle_case{"slowest_rate", 10.0, 0.1, 0.25, 0.5},
                    oracle_case{"just_below_fifteen", std::nextafter(15.0, 0.0), 0.3, 0.4, 0.2},
                    oracle_case{"thirty", 30.0, 0.5, 0.25, 1.0},
                    oracle_case{"fastest_rate_wide_bands", 200.0, 0.5, 1.0, 0.0},
                    oracle_case{"with_noise", 90.0, 0.1, 0.25, 0.5, 0.05},
                    oracle_case{"negative_seed", 60.0, 0.1, 0.25, 0.5, 0.0, -7},
                    oracle_case{"steady_heart_rate", 60.0, 0.1, 0.25, 0.5, 0.0, 1, 0.0}),
    [](const testing::TestParamInfo<oracle_case>& info) { return std::string(info.param.what); });

TEST(GenerateSignal, AtStartUpGivesOneSamplePerStepAtTheInternalRate) {
  ecg_gen g;
  int nsteps = 0;
  const stage_probe probe = [&](synthesis_stage stage, std::span<const double> v) {
    if (stage == synthesis_stage::rrpc) nsteps = static_cast<int>(v.size());
  };
  const ecg_signal out = run_synthesis(g, &probe);
  // sf and sfecg are both 256, so the decimation step is 1 and no step is dropped.
  EXPECT_EQ(out.nsamples, static_cast<std::uint64_t>(nsteps));
  // The series length is 256 * (60 / 60) * 256 = 65536, already a power of two. The expansion goes
  // on until a beat ends at or past that place.
  EXPECT_GE(nsteps, 65536);
  EXPECT_LT(nsteps, 65536 + 256);  // less than one mean beat (1 s) beyond the series
  EXPECT_EQ(out.interval, 1.0 / 256);
}

TEST(GenerateSignal, SpansExactlyMinusPointFourToOnePointTwoAndStartsAtTheScaledInitialZ) {
  ecg_gen g;
  std::vector<double> z;
  const stage_probe probe = [&](synthesis_stage stage, std::span<const double> v) {
    if (stage == synthesis_stage::z) z.assign(v.begin(), v.end());
  };
  const ecg_signal out = run_synthesis(g, &probe);
  const auto [lo, hi] = std::minmax_element(out.view().begin(), out.view().end());
  // The lowest sample gives (0 * 1.6) / range + (-0.4), which is exact. The highest passes through
  // a rounded product, quotient and sum, so it is allowed to be one unit in the last place off.
  EXPECT_EQ(*lo, -0.4);
  EXPECT_NEAR(*hi, 1.2, std::nextafter(1.2, 2.0) - 1.2);
  const double zmin = *std::min_element(z.begin(), z.end());
  const double zmax = *std::max_element(z.begin(), z.end());
  EXPECT_EQ(z[0], 0.04);
  // Repeats the scaling in the same order of operations, since another order could round
  // differently. The extremes of z are those of the output only because the decimation step is 1.
  EXPECT_EQ(out.view()[0], ((0.04 - zmin) * 1.6) / (zmax - zmin) + (-0.4));
}

TEST(GenerateSignal, IsDeterministicAcrossRunsAndAfterAParameterRoundTrip) {
  ecg_gen g;
  const std::vector<double> first = samples_of(generate_signal(g));
  // The second run uses the same engine, whose generator has moved on. It matches because the
  // positive seed restarts the stream at the start of a run.
  EXPECT_EQ(samples_of(generate_signal(g)), first);
  ASSERT_TRUE(ecg_set_param(g, {150.0, 0.2, 0.5, 1.0}));
  const std::vector<double> other = samples_of(generate_signal(g));
  // Proves that the new parameters took effect; without it the round trip below could pass on an
  // engine that ignores them.
  EXPECT_NE(other, first);
  ASSERT_TRUE(ecg_set_param(g, {60.0, 0.1, 0.25, 0.5}));
  EXPECT_EQ(samples_of(generate_signal(g)), first);
}

TEST(GenerateSignal, TwoEnginesInTwoThreadsGiveWhatEachGivesAlone) {
  ecg_gen a, b;
  ASSERT_TRUE(ecg_set_param(b, {120.0, 0.1, 0.25, 0.5}));
  // The reference runs finish before the threads start, and the same engines are used again, so a
  // difference later points to state shared between a and b.
  const std::vector<double> alone_a = samples_of(generate_signal(a));
  const std::vector<double> alone_b = samples_of(generate_signal(b));
  std::vector<double> par_a, par_b;
  std::thread ta([&] { par_a = samples_of(generate_signal(a)); });
  std::thread tb([&] { par_b = samples_of(generate_signal(b)); });
  // Both joins must come before the comparisons, as the threads write par_a and par_b.
  ta.join();
  tb.join();
  EXPECT_EQ(par_a, alone_a);
  EXPECT_EQ(par_b, alone_b);
}

TEST(GenerateSignal, NoiseStaysWithinItsAmplitudeAndZeroNoiseChangesNothing) {
  ecg_gen quiet, noisy;
  noisy.params.Anoise = 0.1;
  const std::vector<double> clean = samples_of(generate_signal(quiet));
  const std::vector<double> with_noise = samples_of(generate_signal(noisy));
  ASSERT_EQ(with_noise.size(), clean.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    // A draw u lies strictly between 0 and 1, so (2u - 1) * 0.1 stays within 0.1. The 1e-12
    // absorbs the rounding of the sum and of this difference.
    EXPECT_LE(std::abs(with_noise[i] - clean[i]), 0.1 + 1e-12) << i;
    changed += with_noise[i] != clean[i];
  }
  // A sample keeps its value only if its draw is 0.5 or next to it, so nine tenths is a loose
  // bound that still catches noise applied to just part of the signal.
  EXPECT_GT(changed, clean.size() * 9 / 10);
}

TEST(GenerateSignalDeathTest, AnOutputRateAboveTheInternalRateIsFatal) {
  ecg_gen g;
  // With sf at 256 the decimation step would be 256 / 512, cut to 0, and a loop over the steps
  // would never advance.
  g.params.sfecg = 512;
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
  // matches the pattern against what the child writes to stderr.
  EXPECT_EXIT(generate_signal(g), testing::ExitedWithCode(255),
              "^ERROR: my_assert FAIL: generate_signal\\(\\) line 395 in ecg_gen\n$");
}

}  // namespace
}  // namespace dalvo
