// waveform_model: the three-variable model whose z value is the ECG.
//
// (x, y) circles the unit circle once per RR interval; z is pushed by five
// Gaussian events at fixed angles (P, Q, R, S, T) and pulled toward a slow
// baseline sine at fhi. The run integrates it with classical fourth-order
// Runge-Kutta at the internal rate and records z before every step.
#pragma once

#include <array>
#include <span>

#include "synthesis/sample_observer.h"
#include "synthesis/synthesis_run.h"

namespace dalvo {

// The P, Q, R, S, T event angles at places 1..5 for this heart rate: the Q
// and S angles scaled by f = sqrt(hrmean/60), the P angle by sqrt(f).
std::array<double, 6> event_angles(double hrmean);

// Fills run.ti, run.ai, run.bi with the default event tables scaled for
// run.p.hrmean: widths by f = sqrt(hrmean/60), the Q and S angles by f, the
// P angle by sqrt(f).
void prepare_event_tables(synthesis_run& run);

// The model's right-hand side at time t: reads state places 1..3 (x, y, z),
// writes dx/dt, dy/dt, dz/dt to deriv places 1..3. Uses run.h, run.rrpc, the
// event tables and fhi.
void derivspqrst(const synthesis_run& run, double t, const double* state, double* deriv);

// Integrates run.nsteps steps from (xinitial, yinitial, zinitial) at t = 0
// and stores z before each step k at place k of `z` (places 1..nsteps).
void integrate_model(const synthesis_run& run, double* z);

// The same, also storing x and y of the state before each step k at place k
// of `x` and `y`: the model's position on its cycle, from which the phase of
// every sample follows. The z record is bit for bit the one above.
void integrate_model(const synthesis_run& run, double* z, double* x, double* y);

// The same, handing `observer` the state before each step that becomes an
// output sample (steps 1, 1 + decim, 1 + 2 decim, ...) with the RR interval
// in force there, as the step is reached. The z record is bit for bit the
// one above.
void integrate_model(const synthesis_run& run, double* z, int decim, sample_observer& observer);

}  // namespace dalvo
