// wfdb_writer: the pieces of the WFDB writer that callers and tests can see
// (the writer itself is write_wfdb in writers.h).
//
// A record NAME is NAME.hea (the header), NAME.dat (one signal "ECG" in
// format 16: little-endian two's complement, baseline 0) and, with the
// ground truth, two annotation files in the MIT format:
//   NAME.atr    one beat annotation at each R: N (1), V (5) or A (8) by the
//               beat's class; a rhythm change + (28) with the rhythm as aux
//               text, "(N", "(AFIB", where the rhythm changes;
//   NAME.pqrst  the five waves of every beat: p (24) at P, ( (39) at Q, the
//               beat's code at R, ) (40) at S, t (27) at T.
// Gaps longer than 1023 samples go through a SKIP; annotations that share a
// sample are told apart by their num field (0, 1, ...), as readers expect.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "signals/annotation.h"

namespace dalvo {

// MIT annotation codes.
inline constexpr int wfdb_normal = 1;       // N
inline constexpr int wfdb_pvc = 5;          // V
inline constexpr int wfdb_apc = 8;          // A
inline constexpr int wfdb_p_peak = 24;      // p
inline constexpr int wfdb_t_peak = 27;      // t
inline constexpr int wfdb_rhythm = 28;      // +
inline constexpr int wfdb_wave_onset = 39;  // (
inline constexpr int wfdb_wave_end = 40;    // )

// The beat code of a beat class.
int wfdb_beat_code(beat_type type);
// The code a wave of the five-wave file is annotated with.
int wfdb_wave_code(const fiducial& f);

// ADC units per mV: the largest of 1000, 2000, 5000, 10000 and 20000 (1 to
// 0.05 uV a step) that keeps every sample inside +-32767; 0 when not even
// 1000 does.
int wfdb_gain_for(std::span<const double> samples_mv);

}  // namespace dalvo
