// flutter_waves: the sawtooth F waves of atrial flutter.
//
// In flutter one activation circles the right atrium at a steady rate, so
// the waves are regular: one cycle every 60 / flutter_rate seconds on a fixed
// grid of plan time (cycle j starts at j x period), with no isoelectric line
// between them. Each cycle is a slow ramp over 70 % of it and a fast return
// over the rest (a quintic smooth step), of zero mean. Along the flutter
// dipole, which points up and forward, lead II sees the ramp fall slowly
// and the return rise fast (the negative sawtooth of the inferior leads)
// and V1 the same upside down; lead I almost nothing.
//
// The rhythm plan places the R of each conducted beat flutter_r_delay after
// the start of its F wave's cycle, so the ventricles keep step with the
// waves at every conduction ratio. The waves fade in and out over 0.4 s at
// the borders of flutter, so a rhythm change never makes a step.
#pragma once

#include "heart/vector3.h"

namespace dalvo {

// From the start of a conducted F wave's cycle to its beat's R, seconds.
inline constexpr double flutter_r_delay = 0.24;

// The F wave at plan time t, between -1 and 1: the slow ramp rises, the fast
// return falls.
double flutter_shape(double t, double period);

// The direction the flutter waves project along, scaled so that lead II
// sees -0.15 mV times flutter_shape: largest in II, III and aVF, opposite
// in V1, smallest in I.
heart::vector3 flutter_dipole();

class flutter_waves {
 public:
  flutter_waves(double sample_rate, double flutter_bpm);

  // The wave at plan time t (one call per sample, in order); `on` says
  // whether the atria flutter now.
  double next(double t, bool on);

 private:
  double dt_;
  double period_;
  double envelope_ = 0.0;
};

}  // namespace dalvo
