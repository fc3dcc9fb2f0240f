// Tests of heart_rate: R-peak detection and the rate over a short strip.
#include "heart_rate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "strip_fixture.h"

namespace dalvo {
namespace {

constexpr double rate = 256.0;

// A strip of 722 samples with narrow Gaussian "R waves" of `height` mV at
// the given times, optional smaller "T waves" 0.3 s after each, on a flat
// baseline.
std::vector<float> pulse_train(std::vector<double> r_times, double height = 1.2,
                               double t_height = 0.0) {
  std::vector<float> ecg(722, 0.0f);
  for (std::size_t k = 0; k < ecg.size(); ++k) {
    const double t = static_cast<double>(k) / rate;
    double v = 0.0;
    for (double r : r_times) {
      v += height * std::exp(-std::pow((t - r) / 0.012, 2));
      v += t_height * std::exp(-std::pow((t - r - 0.3) / 0.05, 2));
    }
    ecg[k] = static_cast<float>(v);
  }
  return ecg;
}

std::vector<double> every(double rr, double first) {
  std::vector<double> times;
  for (double t = first; t < 722 / rate - 0.05; t += rr) times.push_back(t);
  return times;
}

struct train_case {
  const char* name;
  double bpm;
  double first_peak_s;
};

TEST(HeartRate, MeasuresTheRateOfRegularPulseTrainsToWithinATenthOfABeat) {
  const train_case cases[] = {
      {"60 bpm, peaks between samples", 60.0, 0.3013},
      {"75 bpm", 75.0, 0.1},
      {"150 bpm", 150.0, 0.05},
      {"200 bpm, the fastest the service makes", 200.0, 0.2},
      {"43 bpm, two beats only", 43.0, 0.2},
  };
  for (const train_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> ecg = pulse_train(every(60.0 / c.bpm, c.first_peak_s));
    const std::optional<heart_rate_estimate> hr = measure_heart_rate(ecg, rate);
    ASSERT_TRUE(hr.has_value());
    EXPECT_NEAR(hr->bpm, c.bpm, 0.1);
    EXPECT_EQ(hr->peaks, static_cast<int>(every(60.0 / c.bpm, c.first_peak_s).size()));
  }
}

TEST(HeartRate, PlacesPeaksBetweenSamples) {
  const std::vector<double> truth = {0.4013, 1.4051};
  const std::vector<double> found = find_r_peaks(pulse_train(truth), rate);
  ASSERT_EQ(found.size(), 2u);
  for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_NEAR(found[i], truth[i], 0.1 / rate);
}

TEST(HeartRate, IgnoresTWavesAndCountsANotchedRWaveOnce) {
  // T waves at 40 % of R stay below the threshold.
  EXPECT_EQ(find_r_peaks(pulse_train(every(0.8, 0.1), 1.2, 0.48), rate).size(), 4u);
  // Two tops 50 ms apart are one R wave, not two beats.
  EXPECT_EQ(find_r_peaks(pulse_train({0.5, 0.55, 1.5, 1.55}), rate).size(), 2u);
}

TEST(HeartRate, HasNothingToMeasureWithFewerThanTwoRPeaks) {
  EXPECT_FALSE(measure_heart_rate(std::vector<float>(722, 0.3f), rate).has_value());
  EXPECT_FALSE(measure_heart_rate(pulse_train({1.0}), rate).has_value());
  EXPECT_FALSE(measure_heart_rate(std::vector<float>{}, rate).has_value());
  // A peak at the very first or last sample is cut off, not a beat.
  EXPECT_TRUE(find_r_peaks(pulse_train({0.0, 721 / rate}), rate).empty());
}

TEST(HeartRate, FindsTheRateOfTheSynthesisedEcg) {
  struct reference {
    const char* name;
    double bpm;
  };
  for (const reference r : {reference{"ecg_60bpm", 60.0}, reference{"ecg_120bpm", 120.0}}) {
    SCOPED_TRACE(r.name);
    const ecg_strip strip = test::load_strip(r.name);
    ASSERT_EQ(strip.samples.size(), 722u);
    const std::optional<heart_rate_estimate> hr = measure_heart_rate(strip.samples, rate);
    ASSERT_TRUE(hr.has_value());
    // The series varies from beat to beat (1 bpm standard deviation) and a
    // strip holds only a few beats, so a few percent either way.
    EXPECT_NEAR(hr->bpm, r.bpm, 0.05 * r.bpm);
    EXPECT_GE(hr->peaks, static_cast<int>(2.82 * r.bpm / 60.0));
  }
}

}  // namespace
}  // namespace dalvo
