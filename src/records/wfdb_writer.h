// wfdb_writer: the pieces of the WFDB writer that callers and tests can see
// (the writer itself is write_wfdb in writers.h).
//
// A record NAME is NAME.hea (the header), NAME.dat (format 16:
// little-endian two's complement, baseline 0, the leads of a frame side by
// side) and, with the ground truth, two annotation files in the MIT format:
//   NAME.atr    one beat annotation at each R: N (1), V (5) or A (8) by the
//               beat's class; a rhythm change + (28) with the rhythm as aux
//               text, "(N", "(AFIB", where the rhythm changes;
//   NAME.pqrst  the waves of every beat. Of the classic model's peaks: p
//               (24) at P, ( (39) at Q, the beat's code at R, ) (40) at S,
//               t (27) at T. Where a beat has wave boundaries, each wave is
//               a triplet instead, in time order: ( p ) for P_on, P, P_off;
//               ( N ) (the beat's code) for QRS_on, R, QRS_off; ( t ) for
//               T_on, T, T_off; that beat's Q and S are then left to the
//               annotation CSV. The members of one triplet share a num field
//               value, (beat mod 2) + 2 x wave (P 0, QRS 1, T 2), so that
//               triplets of neighbouring beats that overlap (a P wave inside
//               the T wave before it) are told apart.
// The header has one signal line per lead (description "ECG" for the
// classic single lead, else the lead's name), one gain for all, and the
// start time and date when the record starts other than at the fixed start
// (a header without them stands for 2000-01-01 00:00:00). Gaps longer than
// 1023 samples go through a SKIP; other annotations that share a sample are
// told apart by their num field (0, 1, ...), as readers expect.
//
// The gain fits the whole record, so the frames handed over block by block
// are kept aside (frame_store.h, on disk beyond a few megabytes) and NAME.dat
// is written at finish; the annotation files are written as blocks come.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "signals/annotation.h"

namespace dalvo {

// MIT annotation codes.
inline constexpr int wfdb_normal = 1;               // N
inline constexpr int wfdb_lbbb = 2;                 // L
inline constexpr int wfdb_rbbb = 3;                 // R
inline constexpr int wfdb_pvc = 5;                  // V
inline constexpr int wfdb_apc = 8;                  // A
inline constexpr int wfdb_ventricular_escape = 10;  // E
inline constexpr int wfdb_junctional_escape = 11;   // j
inline constexpr int wfdb_non_conducted_p = 21;     // x
inline constexpr int wfdb_p_peak = 24;              // p
inline constexpr int wfdb_t_peak = 27;              // t
inline constexpr int wfdb_rhythm = 28;              // +
inline constexpr int wfdb_wave_onset = 39;          // (
inline constexpr int wfdb_wave_end = 40;            // )

// The beat code of a beat class.
int wfdb_beat_code(beat_type type);
// The code a wave of the five-wave file is annotated with.
int wfdb_wave_code(const fiducial& f);

// ADC units per mV: the largest of 1000, 2000, 5000, 10000 and 20000 (1 to
// 0.05 uV a step) that keeps every sample of every lead inside +-32767; 0
// when not even 1000 does.
int wfdb_gain_for(std::span<const double> samples_mv);

}  // namespace dalvo
