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
  vect rr;        // places 1..rrlen
  vect rrpc;      // room for 1..2 rrlen, filled 1..nsteps
  int nsteps = 0;
};

}  // namespace dalvo
