// rr_series: the random RR-interval series that sets the beat-to-beat timing.
//
// A two-band spectrum (LF around flo, HF around fhi, powers in the ratio
// lfhfratio) gets random phases and is transformed into a time series, which
// is rescaled to mean 60/hrmean s and deviation 60 hrstd/hrmean^2 s and then
// expanded into the RR value in force at every integration step.
#pragma once

#include <span>

#include "synthesis/synthesis_run.h"

namespace dalvo {

// The series length: 2^ceil(log10(N 60/hrmean sf) / log10 2), by exactly that
// formula (a smallest-power-of-two search differs for a few doubles).
int rr_length(const ecg_params& p);

// Sample standard deviation of places 1..n of x (x points at place 0).
// n < 2 is fatal (fatal_sites::rr_series_too_short).
double stdev(const double* x, int n);

// Makes run.rr (places 1..run.rrlen), drawing rrlen/2 - 1 phases from the
// run's generator (fewer when the rest of the stream is never read).
void make_rr_series(synthesis_run& run);

// Allocates run.rrpc and fills it from run.rr beat by beat; returns nsteps,
// the last place written. A series that would run past the room of
// 2 rrlen - 1 places, or step before place 1, is fatal
// (fatal_sites::rr_series_overrun) instead of writing out of bounds.
int make_rrpc(synthesis_run& run);

}  // namespace dalvo
