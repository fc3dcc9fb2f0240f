// noise_components: the four kinds of noise real recordings carry, each a
// small state machine that fills the next block of samples.
//
// Every generator continues exactly where its last block stopped, so a run
// cut into blocks of any sizes gives the very samples of one long block: a
// stream can go on for days with the state of a few numbers. Each fills at
// unit amplitude; the caller scales by the amplitude asked for in mV. What
// "unit" means is part of each description below.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "signals/noise_random.h"

namespace dalvo {

// A first-order autoregressive process with unit variance and the given
// correlation time: the slow random drifts of the components.
class slow_drift {
 public:
  slow_drift(double rate_hz, double time_constant_s, noise_random& random);
  double next(noise_random& random);

 private:
  double a_;
  double b_;
  double x_;
};

// Baseline wander: a breathing wave (a sine, peak 1, whose rate drifts by
// a few per cent around the breathing rate) plus a slower drift of the
// electrode offset (about 0.3 rms, below 0.05 Hz). All of its power lies
// below 0.5 Hz for breathing rates up to 0.4 Hz. `breath` receives the
// breathing wave alone, for the amplitude modulation it gives the ECG.
class wander_noise {
 public:
  wander_noise(double rate_hz, double breath_hz, std::uint64_t seed);
  void fill(std::span<double> out, std::span<double> breath);

 private:
  noise_random random_;
  double rate_hz_;
  double breath_hz_;
  double phase_;
  slow_drift rate_drift_;
  slow_drift offset_drift_;
  double offset_smooth_ = 0.0;
  double smooth_a_;
  double smooth_gain_;
};

// Mains interference: a sine at `mains_hz` (peak 1) and its harmonics below
// the Nyquist frequency (peaks 0.3, 0.2, then 0.1 each), whose amplitude
// drifts by about 10 % and phase by about 0.1 rad over seconds. The phase of
// sample n comes from n * mains_hz modulo the rate, computed exactly, so it
// does not wander however long the stream runs.
class mains_noise {
 public:
  mains_noise(double rate_hz, double mains_hz, std::uint64_t seed);
  void fill(std::span<double> out);

 private:
  noise_random random_;
  double rate_hz_;
  double mains_hz_;
  int harmonics_;
  std::array<double, 8> harmonic_phase_{};
  slow_drift amplitude_drift_;
  slow_drift phase_drift_;
  std::uint64_t n_ = 0;
};

// Muscle (EMG) noise: white Gaussian noise high-passed at 20 Hz (second
// order Butterworth; a fifth of the rate when that is lower), under an
// envelope that alternates between rest (0.1) and bursts of contraction
// (1.0) lasting 0.2 s plus an exponential 0.8 s on average, with rests of
// 2.5 s on average; the envelope moves between levels within about 40 ms.
// Unit amplitude: rms 1 inside a burst.
class emg_noise {
 public:
  emg_noise(double rate_hz, std::uint64_t seed);
  void fill(std::span<double> out);

 private:
  void start_next_period();

  noise_random random_;
  double rate_hz_;
  std::array<double, 5> hp_{};  // b0, b1, b2, a1, a2
  double hp_gain_ = 1.0;        // makes the filtered noise rms 1
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
  bool in_burst_ = false;
  std::int64_t left_ = 0;  // samples until the envelope changes level
  double envelope_ = 0.0;
  double envelope_step_;
};

// Electrode motion: sparse transients (on average one every 4 s), each a
// fast deflection (rise time constant 20 ms) that recovers over about a
// second (250 ms), of either sign, with a peak uniform between 0.3 and 1.
// Unit amplitude: the largest possible peak of a single transient.
class motion_noise {
 public:
  motion_noise(double rate_hz, std::uint64_t seed);
  void fill(std::span<double> out);

 private:
  noise_random random_;
  double rate_hz_;
  double decay_ = 0.0, rise_ = 0.0;  // the two exponentials' present values
  double decay_step_, rise_step_;
  double peak_scale_;
  std::int64_t until_next_;
};

}  // namespace dalvo
