// ecg_gen: synthesis of one artificial ECG signal from a dynamical model.
//
// A run makes a random RR-interval series with a two-band spectrum, integrates
// a three-variable model whose trajectory circles a limit cycle once per beat,
// and scales the ECG value to -0.4..1.2 mV with optional uniform noise. Equal
// parameters give a bit-identical signal, run after run.
//
// All state of the module (parameters and the uniform generator's seed word
// and shuffle table) lives in one `ecg_gen` object, so two objects in two
// threads share nothing. A run is pure computation: no I/O, no lock.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "common/rate_settings.h"
#include "synthesis/sample_observer.h"

namespace dalvo {

// A synthesis vector holds places 1..n in n + 1 doubles; place 0 is never read
// or written. Released with the C library's free.
struct vect_free {
  void operator()(double* p) const noexcept { std::free(p); }
};
using vect = std::unique_ptr<double[], vect_free>;

// Storage for places 0..n, uninitialised. Never empty: a failed allocation is
// fatal (fatal_sites::synthesis_memory).
vect allocate_vect(int n);

// The synthesis parameters with their start-up values. Only hrmean, flo, fhi
// and lfhfratio change in the service, through ecg_set_param; the offline tool
// may set the others directly.
struct ecg_params {
  int N = 256;             // beats the RR series must span
  int sfecg = 256;         // output sampling frequency, Hz
  int sf = 256;            // internal sampling frequency, Hz
  double hrmean = 60.0;    // mean heart rate, beats per minute
  double hrstd = 1.0;      // heart-rate standard deviation, beats per minute
  double flo = 0.1;        // centre of the low-frequency band, Hz
  double fhi = 0.25;       // centre of the high-frequency band (and baseline wander), Hz
  double flostd = 0.01;    // width of the low-frequency band, Hz
  double fhistd = 0.01;    // width of the high-frequency band, Hz
  double lfhfratio = 0.5;  // LF to HF power ratio
  int mstate = 3;          // model state variables
  double xinitial = 1.0;
  double yinitial = 0.0;
  double zinitial = 0.04;
  int seed = 1;         // seed of the uniform generator, restarted every run
  double Anoise = 0.0;  // amplitude of the additive uniform noise, output units

  friend bool operator==(const ecg_params&, const ecg_params&) = default;
};

// The uniform generator's private state: the last shuffle-table word taken
// (0 = never seeded) and the 32-word shuffle table. Kept from run to run.
struct ran1_state {
  std::int64_t iy = 0;
  std::int64_t iv[32] = {};
};

// One synthesis engine: parameters plus generator state. Every run with a
// seed of 0 or more starts by refilling the whole generator state, so a run
// that adds no noise (Anoise 0) leaves it wherever its last draw that mattered
// did, without the draws nobody can observe.
struct ecg_gen {
  ecg_params params;
  std::int64_t rseed = 0;  // the generator's seed word, set to -seed every run
  ran1_state gen;
};

// The inclusive ranges ecg_set_param accepts (a NaN is in none of them).
struct param_range {
  double lo, hi;
  constexpr bool contains(double v) const { return v >= lo && v <= hi; }
};
inline constexpr param_range hrmean_range{10.0, 200.0};
inline constexpr param_range flo_range{0.1, 0.5};
inline constexpr param_range fhi_range{0.25, 1.0};
inline constexpr param_range lfhfratio_range{0.0, 1.0};

// Accepts the four values only if 10 <= hrmean <= 200, 0.1 <= flo <= 0.5,
// 0.25 <= fhi <= 1 and 0 <= lfhfratio <= 1 (NaN fails); then stores all four
// and returns true. Otherwise changes nothing and returns false.
bool ecg_set_param(ecg_gen& g, const rate_settings& settings);

// The result of one run: the signal at places 1..nsamples of `samples`.
struct ecg_signal {
  vect samples;
  std::uint64_t nsamples = 0;
  double interval = 0.0;  // seconds between samples, 1.0 / sfecg

  std::span<const double> view() const { return {samples.get() + 1, nsamples}; }
};

// Runs one synthesis with g's current parameters. Never returns an empty
// result: every failure (memory, sf < sfecg) is fatal through fatal_check.
ecg_signal generate_signal(ecg_gen& g);

// What the model knows about each output sample k besides its value, for
// ground truth: the phase theta[k] = atan2(y, x) of the state whose z becomes
// sample k, and rr[k], the RR interval in force at that state (seconds).
struct sample_truth {
  std::vector<double> theta;
  std::vector<double> rr;
  std::array<double, 5> event_angle{};  // P, Q, R, S, T at this run's heart rate
};

// generate_signal, also filling `truth` (one entry per sample). The samples
// are bit for bit those of generate_signal. It holds the position of every
// integration step until the run ends; the observer below does not.
ecg_signal generate_signal(ecg_gen& g, sample_truth& truth);

// generate_signal, handing `observer` the state of each output sample, in
// order, during the integration. The samples are bit for bit those of
// generate_signal.
ecg_signal generate_signal(ecg_gen& g, sample_observer& observer);

}  // namespace dalvo
