// rhythm_model: the three-variable model, beat by beat.
//
// The same equations as the steady model: (x, y) circles the unit circle,
//     dx/dt = (1 - r) x - w y,   dy/dt = (1 - r) y + w x,   r = sqrt(x^2 + y^2),
// and z is pushed by the beats' waves and pulled toward a small baseline sine,
//     dz/dt = sum of waves  - (z - 0.005 sin(2 pi fhi t)).
// Here every R-to-R interval has a phase speed of its own, w = 2 pi / RR: the
// phase crosses 0 (the R angle) exactly at every R of the plan. The waves are
// Gaussians in time around their beat's R (see beat_waves.h); the time a
// point of the cycle stands for is read from its phase, T(phase) =
// R_prev + (phase - phase of R_prev) / w, so on the circle the waves are
// those of the steady model with per-beat angles a = center w, widths
// b = width w and weights amplitude / (b^2 / w), and a wave near an R is the
// same function of time on both sides of it, whatever the two speeds.
//     wave term = -(amplitude / width^2) u exp(-u^2 / (2 width^2)),  u = T - (R + center)
// The state and phase continue from step to step, so the model runs for as
// long as beats keep coming, in constant memory.
//
// Integration is classical fourth-order Runge-Kutta at the internal rate;
// step k's state is the state at time k / rate, starting at (1, 0, 0.04) at
// time 0 (on the circle, at the R of beat 0).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "signals/beat_waves.h"
#include "signals/fiducial_tracker.h"
#include "signals/rhythm_plan.h"

namespace dalvo {

class rhythm_model {
 public:
  // `next_beat` gives the plan's beats in order (numbers 1, 2, ...);
  // `start_bpm` shapes beat 0, the one the record starts in.
  rhythm_model(double internal_rate, double fhi, double start_bpm,
               std::function<planned_beat()> next_beat);

  // The state at the current step.
  double z() const { return z_; }
  // The phase atan2(y, x) at the current step.
  double theta() const { return theta_; }
  std::int64_t step_index() const { return k_; }
  // The beat whose turn of the cycle (-pi..pi around its R) the current step is in.
  std::int64_t beat() const { return beat_; }
  // What the fiducial tracker looks for in the current beat.
  beat_events events_of_current_beat() const { return events_of(beat_); }

  // Advances one internal step.
  void step();

 private:
  struct scheduled {
    planned_beat plan;
    beat_waves waves;
    double speed = 0.0;  // 2 pi / plan.rr: the speed of the interval ending at this R
  };
  struct state {
    double x, y, z;
  };

  const scheduled& at(std::int64_t number) const;
  beat_events events_of(std::int64_t number) const;
  void pull_beat();
  // The right-hand side at time t, phase `phase` (measured from the R that
  // opens the current interval, may run past 2 pi).
  state derivative(double t, double phase, const state& s) const;
  double phase_of(const state& s) const;

  double h_;
  double baseline_w_;
  std::function<planned_beat()> next_beat_;
  std::deque<scheduled> beats_;  // beats first_..first_ + size - 1
  std::int64_t first_ = 0;
  std::int64_t interval_ = 1;  // the interval R_{interval-1} .. R_interval under way
  std::int64_t beat_ = 0;
  std::int64_t k_ = 0;
  double x_ = 1.0, y_ = 0.0, z_ = 0.04;
  double theta_ = 0.0;
  double phase_ = 0.0;  // unwrapped, from R_{interval-1}
};

}  // namespace dalvo
