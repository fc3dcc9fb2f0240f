// synthesis_run: what one call of generate_signal works on.
//
// The stages of a run (RR series, integration, output conditioning) share
// this record instead of module globals: the parameters it was started with,
// the engine's generator state, the event tables scaled for this heart rate,
// and the vectors that pass from one stage to the next. It lives on the
// caller's stack for the duration of one run.
#pragma once

#include <array>
#include <cstdint>

#include "synthesis/ecg_gen.h"

namespace dalvo {

inline constexpr const char* ecg_gen_module = "ecg_gen";

// 2 pi as every stage but the transform's twiddle angle writes it.
inline constexpr double two_pi = 6.283185307179586;

// The same as allocate_vect, with every place zero.
vect zeroed_vect(int n);

// v cut down to places 0..n, its storage beyond them released (v itself when
// the allocator cannot).
vect shrink_vect(vect v, int n);

// True when nothing will ever read the generator stream beyond what changes
// this run's signal: the noise adds ((u + u) - 1) * 0, a zero, to a sample
// that is never -0, so its draws change no sample when Anoise is 0; and with a
// seed of 0 or more the next run starts from a seed word <= 0, which refills
// the whole shuffle table and seed word before its first output. The run may
// then skip the draws whose values nobody uses. (The engine's generator state
// after such a run differs from a full run's; nothing depends on it.)
inline bool stream_tail_is_unobserved(const ecg_params& p) {
  return p.Anoise == 0.0 && p.seed >= 0;
}

struct synthesis_run {
  synthesis_run(const ecg_params& params, std::int64_t& seed_word, ran1_state& table)
      : p(params), rseed(seed_word), gen(table) {}

  const ecg_params& p;
  std::int64_t& rseed;  // the engine's generator seed word
  ran1_state& gen;      // the engine's shuffle table

  double h = 0.0;  // integration step, 1 / sf

  // Angles, amplitudes and widths of the P, Q, R, S and T events at places
  // 1..5 (place 0 unused, as in every synthesis vector).
  std::array<double, 6> ti{};
  std::array<double, 6> ai{};
  std::array<double, 6> bi{};

  int rrlen = 0;
  vect rr;    // places 1..rrlen
  vect rrpc;  // room for 1..2 rrlen, filled 1..nsteps
  int nsteps = 0;
};

}  // namespace dalvo
