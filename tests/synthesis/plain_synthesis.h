// plain_synthesis: an independent, plain implementation of the synthesis,
// kept as the test oracle for the engine's shortcuts.
//
// Every step is done the plain way: the full mirrored spectrum with a cosine
// and sine per line, the transform in its textbook loop order, fmod and exp on
// every event, four sines per step, a noise draw per sample whatever Anoise
// is. It is slow and obviously faithful; the engine must match it bit for bit
// for any parameters, including those the recorded runs do not cover.
#pragma once

#include <vector>

#include "synthesis/ecg_gen.h"

namespace dalvo::test {

struct plain_run {
  std::vector<double> rr, rrpc, z, signal;  // places 1..n stored from index 0
  std::int64_t rseed_after = 0;
  // Per output sample: atan2(y, x) of the state whose z it is, and the RR
  // interval in force at that state; the P..T event angles.
  std::vector<double> theta, rr_in_force;
  std::vector<double> event_angle;
};

// One run with g's parameters, advancing g's generator exactly as the plain
// implementation does.
plain_run run_plain_synthesis(ecg_gen& g);

// The plain transform (same layout as fft_complex).
void plain_fft(double* data, int n);

}  // namespace dalvo::test
