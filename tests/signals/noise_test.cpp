// The noise as a user doses it: each component measured on its own signal
// (spectrum, bursts, transients), the SNR achieved against the clean
// record, block-wise generation, seeds and the silent default.
#include "signals/noise.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "signals/noise_measures.h"
#include "synthesis/ecg_gen.h"

namespace dalvo {
namespace {

using test::band_share;
using test::bin_of;
using test::dft_power;
using test::mean_square;
using test::peak_bin;
using test::window_rms;

// The parts of `n` samples of noise on a zero signal, as one block.
noise_parts noise_of(const noise_settings& s, double rate, std::size_t n) {
  // Each call builds a fresh source, so the noise starts from its first sample and two calls with
  // equal settings can be compared value by value.
  noise_source source(s, rate);
  const std::vector<double> zero(n, 0.0);
  noise_parts out;
  source.next(zero, out);
  return out;
}

// The size check is non-fatal: a test with extra components is marked failed but goes on with the
// first part, while at(0) throws if there is none.
std::vector<double> one_component(const noise_settings& s, double rate, std::size_t n) {
  noise_parts p = noise_of(s, rate, n);
  EXPECT_EQ(p.parts.size(), 1u);
  return p.parts.at(0);
}

// The first `seconds` of the engine's default record: a real clean ECG.
std::vector<double> clean_ecg(double seconds) {
  ecg_gen g;
  const ecg_signal signal = generate_signal(g);
  // The count takes the default record to run at 256 samples per second, so 20 s gives 5120
  // samples. Nothing clamps it: the record must be at least that long.
  const auto n = static_cast<std::size_t>(seconds * 256.0);
  return {signal.view().begin(), signal.view().begin() + static_cast<std::ptrdiff_t>(n)};
}

// Five settings but four components, because the breathing modulation is reported as part of the
// wander. Tests that loop over four parts rely on all of these being nonzero.
noise_settings everything_on() {
  noise_settings s;
  s.wander_mv = 0.3;
  s.breath_am = 0.1;
  s.mains_mv = 0.05;
  s.emg_mv = 0.1;
  s.motion_mv = 0.5;
  return s;
}

TEST(NoiseSource, BlocksOfAnySizeGiveTheSamplesOfOneLongBlock) {
  const std::vector<double> clean = clean_ecg(20.0);
  noise_source whole(everything_on(), 256.0);
  noise_parts expected;
  whole.next(clean, expected);
  ASSERT_EQ(expected.parts.size(), 4u);

  noise_source cut(everything_on(), 256.0);
  std::vector<std::vector<double>> got(4);
  const std::size_t sizes[] = {1, 3, 64, 1000, 17, 256};
  noise_parts block;
  for (std::size_t k = 0, i = 0; k < clean.size(); ++i) {
    // The size list sums to 1341, so 5120 samples take three full rounds, then 1, 3, 64, 1000 and
    // 17. The last block is cut from 256 to the 12 samples left.
    const std::size_t n = std::min(sizes[i % 6], clean.size() - k);
    // The same block is reused, so next must replace its parts. If it appended, the insert below
    // would copy earlier samples again.
    cut.next(std::span(clean).subspan(k, n), block);
    for (std::size_t c = 0; c < 4; ++c)
      got[c].insert(got[c].end(), block.parts[c].begin(), block.parts[c].end());
    k += n;
  }
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(got[c], expected.parts[c]) << "component " << c;

  // add_next adds exactly those parts, left to right after the clean sample.
  std::vector<double> signal = clean;
  noise_source adding(everything_on(), 256.0);
  adding.add_next(std::span(signal).first(5000));
  adding.add_next(std::span(signal).subspan(5000));
  for (std::size_t k = 0; k < clean.size(); k += 997) {
    // The comparison is exact and floating-point sums depend on their order, so the sum starts
    // from the clean sample and adds the parts in component order.
    double sum = clean[k];
    for (const auto& part : expected.parts) sum += part[k];
    ASSERT_EQ(signal[k], sum) << "sample " << k;
  }
}

TEST(NoiseSource, TheDefaultSettingsAddNothingAndLeaveEveryBitAlone) {
  const noise_settings none;
  EXPECT_FALSE(none.any());
  const std::vector<double> clean = clean_ecg(5.0);
  std::vector<double> signal = clean;
  noise_source source(none, 256.0);
  EXPECT_TRUE(source.components().empty());
  source.add_next(signal);
  EXPECT_EQ(signal, clean);
}

TEST(NoiseSource, TheSeedChangesEveryComponentAndOneComponentNeverMovesAnother) {
  noise_settings s = everything_on();
  const noise_parts seed1 = noise_of(s, 256.0, 4096);
  EXPECT_EQ(noise_of(s, 256.0, 4096).parts, seed1.parts) << "same seed, same noise";
  s.seed = 2;
  const noise_parts seed2 = noise_of(s, 256.0, 4096);
  for (std::size_t c = 0; c < 4; ++c)
    EXPECT_NE(seed2.parts[c], seed1.parts[c]) << "component " << c;

  noise_settings emg_only;
  emg_only.emg_mv = everything_on().emg_mv;
  // Both sides use the default seed, and part 2 is the muscle noise when all four are on. Equality
  // holds only if a component's random draws do not depend on which others are enabled.
  EXPECT_EQ(one_component(emg_only, 256.0, 4096), seed1.parts[2])
      << "muscle noise is the same with or without the other components";
}

struct mains_case {
  const char* what;
  double hz;
  double rate;
  std::vector<double> lines;   // expected spectral lines, fundamental first
  std::vector<double> absent;  // harmonics that would lie at or above Nyquist
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const mains_case& c, std::ostream* os) { *os << c.what; }

class MainsNoise : public testing::TestWithParam<mains_case> {};

TEST_P(MainsNoise, PeaksAtTheMainsFrequencyWithItsHarmonicsBelowNyquist) {
  const mains_case& c = GetParam();
  noise_settings s;
  s.mains_mv = 0.2;
  s.mains_hz = c.hz;
  const auto n = static_cast<std::size_t>(8.0 * c.rate);  // 1/8 Hz bins: the lines fall on bins
  const std::vector<double> x = one_component(s, c.rate, n);

  // The search starts at bin 1 to leave out the constant term.
  EXPECT_EQ(peak_bin(x, 1, n / 2), bin_of(c.hz, n, c.rate)) << "the largest line is the mains";
  // A sine of amplitude A that falls on a bin has a DFT magnitude of A * n / 2, hence the factor 2
  // / n. With 0.2 mV and n = 2048 the magnitude is 204.8, which gives back 0.2.
  const double fundamental_peak_mv = 2.0 * std::sqrt(dft_power(x, bin_of(c.hz, n, c.rate))) / n;
  EXPECT_NEAR(fundamental_peak_mv, 0.2, 0.04) << "peak amplitude of the fundamental";
  double in_lines = 0.0;
  for (double f : c.lines) {
    // The lines are at least 50 Hz apart, so these 2 Hz bands never overlap and their shares can
    // be summed.
    in_lines += band_share(x, c.rate, f - 1.0, f + 1.0);
    const std::size_t j = bin_of(f, n, c.rate);
    EXPECT_EQ(peak_bin(x, j - 16, j + 17), j) << f << " Hz is a spectral line";
  }
  // This also catches aliasing: a 150 Hz harmonic generated at 256 samples per second would fold
  // to 106 Hz, outside both expected bands.
  EXPECT_GT(in_lines, 0.99) << "all power within 1 Hz of the lines";
  // A harmonic exactly at Nyquist has no upper half band, so 180 Hz at a rate of 360 is checked
  // over 179 to 180 Hz.
  for (double f : c.absent)
    EXPECT_LT(band_share(x, c.rate, f - 1.0, std::min(f + 1.0, c.rate / 2)), 1e-4) << f << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, MainsNoise,
    testing::Values(mains_case{"50Hz_at_256", 50.0, 256.0, {50.0, 100.0}, {}},
                    mains_case{"60Hz_at_256", 60.0, 256.0, {60.0, 120.0}, {}},
                    mains_case{"50Hz_at_500", 50.0, 500.0, {50.0, 100.0, 150.0, 200.0}, {}},
                    mains_case{"60Hz_at_360", 60.0, 360.0, {60.0, 120.0}, {180.0}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WanderNoise, ItsPowerLiesBelowHalfAHertzAndPeaksAtTheBreathingRate) {
  for (double breath_hz : {0.15, 0.25, 0.4}) {
    noise_settings s;
    s.wander_mv = 0.5;
    s.breath_hz = breath_hz;
    // 160 s gives bins of 1/160 Hz, fine enough to tell the breathing rates apart; the peak search
    // from 0.1 to 0.5 Hz covers bins 16 to 80.
    const std::size_t n = 256 * 160;
    const std::vector<double> x = one_component(s, 256.0, n);
    EXPECT_GT(band_share(x, 256.0, 0.0, 0.5), 0.95) << breath_hz << " Hz";
    const double peak_hz =
        static_cast<double>(peak_bin(x, bin_of(0.1, n, 256.0), bin_of(0.5, n, 256.0))) * 256.0 / n;
    EXPECT_NEAR(peak_hz, breath_hz, 0.05) << breath_hz << " Hz";
    // A unit sine has a mean square of 0.5, and 0.09 is the variance expected on top of it. Scaled
    // by 0.5 mV, the expected rms is about 0.38 mV.
    EXPECT_NEAR(std::sqrt(mean_square(x)), 0.5 * std::sqrt(0.5 + 0.09), 0.15) << "rms";
  }
}

TEST(WanderNoise, BreathingModulatesTheEcgAmplitudeByTheDepthAsked) {
  noise_settings s;
  s.breath_am = 0.1;  // no wander of the baseline: only the modulation
  noise_source source(s, 256.0);
  // On a constant signal of 1 the output is the modulation gain itself, so a depth of 0.1 must
  // show as extremes of 0.9 and 1.1. The record has to span whole breaths to reach both.
  std::vector<double> signal(256 * 30, 1.0);
  source.add_next(signal);
  const auto [lo, hi] = std::minmax_element(signal.begin(), signal.end());
  EXPECT_NEAR(*lo, 0.9, 0.002);
  EXPECT_NEAR(*hi, 1.1, 0.002);
  EXPECT_THAT(source.components(), testing::ElementsAre(noise_component::wander));
}

TEST(EmgNoise, IsBroadbandAbove20HzAndComesInBursts) {
  noise_settings s;
  s.emg_mv = 0.1;
  const std::vector<double> x = one_component(s, 256.0, 256 * 40);
  EXPECT_LT(band_share(x, 256.0, 0.0, 12.0), 0.03) << "little power below the muscle band";
  EXPECT_GT(band_share(x, 256.0, 60.0, 128.0), 0.4) << "broadband up to Nyquist";
  std::vector<double> rms = window_rms(x, 64);  // quarter seconds
  std::sort(rms.begin(), rms.end());
  // The multiplication comes first because this is integer arithmetic: 95 / 100 alone would be 0.
  // With 160 windows the index is 152, a high percentile that lands inside bursts, while the
  // lowest tenth stands for the gaps.
  EXPECT_NEAR(rms[rms.size() * 95 / 100], 0.1, 0.03) << "rms 0.1 mV inside the bursts";
  EXPECT_LT(rms[rms.size() / 10], 0.02) << "quiet between bursts";
}

TEST(MotionNoise, SparseLowFrequencyTransientsUpToTheAmplitude) {
  noise_settings s;
  s.motion_mv = 0.8;
  const std::size_t n = 256 * 120;
  const std::vector<double> x = one_component(s, 256.0, n);
  const double quiet = static_cast<double>(std::count_if(
                           x.begin(), x.end(), [](double v) { return std::abs(v) < 0.02; })) /
                       static_cast<double>(n);
  EXPECT_GT(quiet, 0.5) << "quiet most of the time";
  double largest = 0.0;
  for (double v : x) largest = std::max(largest, std::abs(v));
  // Transients may go either way, so the size is taken as an absolute value. For 0.8 mV the
  // accepted range is 0.24 to 1.2 mV.
  EXPECT_GT(largest, 0.8 * 0.3);
  EXPECT_LT(largest, 0.8 * 1.5) << "only overlapping transients pass one peak";
  EXPECT_GT(band_share(x, 256.0, 0.0, 10.0), 0.95) << "low-frequency";
}

struct snr_case {
  const char* what;
  double snr_db;
  // Relative weights indexed by the value of noise_component; they need not sum to 1, since the
  // test divides by their total.
  noise_mix mix;
};
void PrintTo(const snr_case& c, std::ostream* os) { *os << c.what; }

class NoiseAtSnr : public testing::TestWithParam<snr_case> {};

TEST_P(NoiseAtSnr, AchievesTheRatioAgainstTheCleanRecordInTheMixProportions) {
  const snr_case& c = GetParam();
  const std::vector<double> clean = clean_ecg(60.0);
  noise_settings s;
  s.snr_db = c.snr_db;
  s.mix = c.mix;
  const record_noise r = make_record_noise(s, clean, 256.0);
  std::vector<double> out = clean;
  add_noise(r.noise, out);

  // Measured on the output: noise is what was added to the clean record.
  double mean = 0.0;
  // The mean is removed so that a baseline offset does not count as signal power.
  for (double v : clean) mean += v / static_cast<double>(clean.size());
  double ps = 0.0, pn = 0.0;
  for (std::size_t k = 0; k < clean.size(); ++k) {
    ps += (clean[k] - mean) * (clean[k] - mean);
    pn += (out[k] - clean[k]) * (out[k] - clean[k]);
  }
  // Both sums run over the same samples, so the ratio needs no division by the count.
  EXPECT_NEAR(10.0 * std::log10(ps / pn), c.snr_db, 0.5);

  double weights = 0.0;
  for (double w : c.mix) weights += w;
  for (std::size_t i = 0; i < r.noise.components.size(); ++i) {
    // mean_square is multiplied back to a sum to match pn. The shares add up to about 1 only as
    // far as the components are uncorrelated, which the tolerance of 0.1 allows for.
    const double share = mean_square(r.noise.parts[i]) * static_cast<double>(clean.size()) / pn;
    // The component's value picks the weight, not its position i, so the pairing holds even if
    // some components are left out. The mix {1, 0.5, 2, 0.5} expects shares of 0.25, 0.125, 0.5
    // and 0.125.
    EXPECT_NEAR(share, c.mix[static_cast<std::size_t>(r.noise.components[i])] / weights, 0.1)
        << noise_component_name(r.noise.components[i]);
  }
}

// At 24 dB the noise has about 1/251 of the signal's power, at 0 dB the same power, and at -6 dB
// about four times as much.
INSTANTIATE_TEST_SUITE_P(Ratios, NoiseAtSnr,
                         testing::Values(snr_case{"stress_mix_24dB", 24.0, default_noise_mix},
                                         snr_case{"stress_mix_0dB", 0.0, default_noise_mix},
                                         snr_case{"stress_mix_minus6dB", -6.0, default_noise_mix},
                                         snr_case{"muscle_only_12dB", 12.0, {0, 0, 1, 0}},
                                         snr_case{"uneven_four_6dB", 6.0, {1, 0.5, 2, 0.5}}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(NoiseAtSnr, RefusesWhatItCannotMeet) {
  const std::vector<double> clean = clean_ecg(10.0);
  noise_settings s;
  s.snr_db = 12.0;
  s.mix = {0, 0, 0, 0};
  EXPECT_THROW(make_record_noise(s, clean, 256.0), noise_error) << "empty mix";
  // A valid mix is restored first, so that the modulation is the only reason left to refuse.
  s.mix = default_noise_mix;
  s.breath_am = 0.1;
  EXPECT_THROW(make_record_noise(s, clean, 256.0), noise_error) << "modulation has no SNR share";

  // Motion alone in a record that ends before its first transient.
  noise_settings motion;
  motion.motion_mv = 1.0;
  const std::vector<double> short_record(clean.begin(), clean.begin() + 8);
  const std::vector<double> quiet = one_component(motion, 256.0, 8);
  // This secures the premise: eight samples, about 31 ms, hold only zeros. No gain can bring zero
  // noise to a requested ratio, so the call below has to throw.
  ASSERT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](double v) { return v == 0.0; }));
  // The fixed amplitude is cleared so that the motion noise is requested through the ratio and its
  // weight alone.
  motion.motion_mv = 0.0;
  motion.snr_db = 12.0;
  motion.mix = {0, 0, 0, 1};
  EXPECT_THROW(make_record_noise(motion, short_record, 256.0), noise_error);
}

}  // namespace
}  // namespace dalvo
