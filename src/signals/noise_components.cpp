// The four noise generators of noise_components.h.
#include "signals/noise_components.h"

#include <algorithm>
#include <cmath>

namespace dalvo {
namespace {

constexpr double two_pi = 6.283185307179586;

// Stream numbers: one generator stream per component (and per use inside
// it), so that turning one component on or off never changes another.
enum stream : std::uint64_t {
  wander_stream = 1,
  mains_stream = 2,
  emg_stream = 3,
  motion_stream = 4
};

// Per-sample factor of an exponential decay with the given time constant.
double decay_per_sample(double rate_hz, double time_constant_s) {
  return std::exp(-1.0 / (time_constant_s * rate_hz));
}

std::int64_t samples_of(double seconds, double rate_hz) {
  return std::max<std::int64_t>(1, std::llround(seconds * rate_hz));
}

}  // namespace

slow_drift::slow_drift(double rate_hz, double time_constant_s, noise_random& random)
    : a_(decay_per_sample(rate_hz, time_constant_s)),
      b_(std::sqrt(1.0 - a_ * a_)),
      x_(random.gaussian()) {}

double slow_drift::next(noise_random& random) {
  x_ = a_ * x_ + b_ * random.gaussian();
  return x_;
}

// ---- baseline wander ----

namespace {
constexpr double breath_rate_wobble = 0.08;  // relative, rms
constexpr double breath_rate_time_s = 20.0;
constexpr double offset_rms = 0.3;
constexpr double offset_time_s = 8.0;  // each of the two smoothing stages
}  // namespace

wander_noise::wander_noise(double rate_hz, double breath_hz, std::uint64_t seed)
    : random_(seed, wander_stream),
      rate_hz_(rate_hz),
      breath_hz_(breath_hz),
      phase_(two_pi * random_.uniform()),
      rate_drift_(rate_hz, breath_rate_time_s, random_),
      offset_drift_(rate_hz, offset_time_s, random_),
      smooth_a_(decay_per_sample(rate_hz, offset_time_s)),
      // A unit-variance AR(1) process through a second stage with the same
      // pole has variance (1 + a^2) / (1 + a)^2; this undoes it.
      smooth_gain_((1.0 + smooth_a_) / std::sqrt(1.0 + smooth_a_ * smooth_a_)) {}

void wander_noise::fill(std::span<double> out, std::span<double> breath) {
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double wave = std::sin(phase_);
    offset_smooth_ = smooth_a_ * offset_smooth_ + (1.0 - smooth_a_) * offset_drift_.next(random_);
    out[k] = wave + offset_rms * smooth_gain_ * offset_smooth_;
    breath[k] = wave;
    const double hz = breath_hz_ * (1.0 + breath_rate_wobble * rate_drift_.next(random_));
    phase_ = std::fmod(phase_ + two_pi * hz / rate_hz_, two_pi);
  }
}

// ---- mains ----

namespace {
constexpr double amplitude_wobble = 0.1;
constexpr double amplitude_time_s = 3.0;
constexpr double phase_wobble_rad = 0.1;
constexpr double phase_time_s = 10.0;

double harmonic_peak(int k) { return k == 1 ? 1.0 : k == 2 ? 0.3 : k == 3 ? 0.2 : 0.1; }
}  // namespace

mains_noise::mains_noise(double rate_hz, double mains_hz, std::uint64_t seed)
    : random_(seed, mains_stream),
      rate_hz_(rate_hz),
      mains_hz_(mains_hz),
      harmonics_(0),
      amplitude_drift_(rate_hz, amplitude_time_s, random_),
      phase_drift_(rate_hz, phase_time_s, random_) {
  while (harmonics_ < static_cast<int>(harmonic_phase_.size()) &&
         (harmonics_ + 1) * mains_hz_ < rate_hz_ / 2.0)
    ++harmonics_;
  for (double& p : harmonic_phase_) p = two_pi * random_.uniform();
}

void mains_noise::fill(std::span<double> out) {
  for (double& v : out) {
    // n * f is exact in a double for any stream shorter than centuries, and
    // fmod is exact, so the cycle position is the true one.
    const double cycle = std::fmod(static_cast<double>(n_) * mains_hz_, rate_hz_) / rate_hz_;
    const double drift = phase_wobble_rad * phase_drift_.next(random_);
    const double gain = 1.0 + amplitude_wobble * amplitude_drift_.next(random_);
    double sum = 0.0;
    for (int h = 1; h <= harmonics_; ++h)
      sum += harmonic_peak(h) * std::sin(h * (two_pi * cycle + drift) +
                                         harmonic_phase_[static_cast<std::size_t>(h - 1)]);
    v = gain * sum;
    ++n_;
  }
}

// ---- muscle ----

namespace {
constexpr double emg_corner_hz = 20.0;
constexpr double rest_level = 0.1;
constexpr double rest_mean_s = 2.5;
constexpr double burst_min_s = 0.2;
constexpr double burst_mean_extra_s = 0.8;
constexpr double envelope_time_s = 0.04 / 3.0;  // three time constants: within 40 ms
}  // namespace

emg_noise::emg_noise(double rate_hz, std::uint64_t seed)
    : random_(seed, emg_stream),
      rate_hz_(rate_hz),
      envelope_(rest_level),
      envelope_step_(1.0 - decay_per_sample(rate_hz, envelope_time_s)) {
  // Butterworth high-pass by the bilinear transform.
  const double corner = std::min(emg_corner_hz, rate_hz / 5.0);
  const double k = std::tan(3.141592653589793 * corner / rate_hz);
  const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
  hp_ = {norm, -2.0 * norm, norm, 2.0 * (k * k - 1.0) * norm,
         (1.0 - std::sqrt(2.0) * k + k * k) * norm};
  // The filter's gain on unit white noise is the energy of its impulse
  // response, which has died away long before 4096 samples.
  double energy = 0.0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int n = 0; n < 4096; ++n) {
    const double x = n == 0 ? 1.0 : 0.0;
    const double y = hp_[0] * x + hp_[1] * x1 + hp_[2] * x2 - hp_[3] * y1 - hp_[4] * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    energy += y * y;
  }
  hp_gain_ = 1.0 / std::sqrt(energy);
  left_ = samples_of(random_.exponential(rest_mean_s), rate_hz_);
}

void emg_noise::start_next_period() {
  in_burst_ = !in_burst_;
  const double seconds = in_burst_ ? burst_min_s + random_.exponential(burst_mean_extra_s)
                                   : random_.exponential(rest_mean_s);
  left_ = samples_of(seconds, rate_hz_);
}

void emg_noise::fill(std::span<double> out) {
  for (double& v : out) {
    if (left_-- == 0) start_next_period();
    envelope_ += envelope_step_ * ((in_burst_ ? 1.0 : rest_level) - envelope_);
    const double x = random_.gaussian();
    const double y = hp_[0] * x + hp_[1] * x1_ + hp_[2] * x2_ - hp_[3] * y1_ - hp_[4] * y2_;
    x2_ = x1_, x1_ = x, y2_ = y1_, y1_ = y;
    v = envelope_ * hp_gain_ * y;
  }
}

// ---- electrode motion ----

namespace {
constexpr double motion_mean_gap_s = 4.0;
constexpr double motion_rise_s = 0.02;
constexpr double motion_recovery_s = 0.25;
constexpr double motion_smallest = 0.3;
}  // namespace

motion_noise::motion_noise(double rate_hz, std::uint64_t seed)
    : random_(seed, motion_stream),
      rate_hz_(rate_hz),
      decay_step_(decay_per_sample(rate_hz, motion_recovery_s)),
      rise_step_(decay_per_sample(rate_hz, motion_rise_s)) {
  // exp(-t/d) - exp(-t/r) peaks at t = ln(d/r) r d / (d - r).
  const double d = motion_recovery_s, r = motion_rise_s;
  const double t = std::log(d / r) * r * d / (d - r);
  peak_scale_ = 1.0 / (std::exp(-t / d) - std::exp(-t / r));
  until_next_ = samples_of(random_.exponential(motion_mean_gap_s), rate_hz_);
}

void motion_noise::fill(std::span<double> out) {
  for (double& v : out) {
    if (until_next_-- == 0) {
      const double size = motion_smallest + (1.0 - motion_smallest) * random_.uniform();
      const double kick = (random_.uniform() < 0.5 ? -size : size) * peak_scale_;
      decay_ += kick;
      rise_ += kick;
      until_next_ = samples_of(random_.exponential(motion_mean_gap_s), rate_hz_);
    }
    v = decay_ - rise_;
    decay_ *= decay_step_;
    rise_ *= rise_step_;
  }
}

}  // namespace dalvo
