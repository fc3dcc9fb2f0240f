// fiducial_tracker: wave fiducials from the model's recorded phase.
//
// The phase of output sample k is theta_k = atan2(y_k, x_k) of the state whose
// z becomes sample k. With wrap() mapping an angle into [-pi, pi), event i at
// angle a is crossed between samples k-1 and k when
//     wrap(theta_{k-1} - a) < 0 <= wrap(theta_k - a),
// and annotated at k when |wrap(theta_k - a)| <= |wrap(theta_{k-1} - a)|,
// otherwise at k-1. Sample 0 has no predecessor, so the start state is never
// an event. A new beat starts at the first sample whose theta is negative
// after a positive one with a jump of more than pi; the record starts in
// beat 0.
//
// The tracker is fed one phase at a time, so it serves a whole record and an
// endless stream alike, and the event angles may change between beats.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "signals/annotation.h"

namespace dalvo {

// The angle into [-pi, pi) from outside it (see wrap_angle).
double wrap_angle_from_outside(double a);

// The angle into [-pi, pi). Inside the range an angle is returned as it is,
// so one just off an event keeps its sign (a + pi - pi would round it to 0
// and lose the crossing).
inline double wrap_angle(double a) {
  constexpr double pi = 3.141592653589793;
  return a >= -pi && a < pi ? a : wrap_angle_from_outside(a);
}

// What the tracker looks for in the coming samples: the angle of each wave
// (P, Q, R, S, T), which waves the beat has at all, and the beat's type.
struct beat_events {
  std::array<double, wave_count> angle{};
  std::array<bool, wave_count> present{true, true, true, true, true};
  beat_type type = beat_type::normal;
};

class fiducial_tracker {
 public:
  explicit fiducial_tracker(const beat_events& events) : events_(events) {}

  // The events looked for from the next sample on.
  void set_events(const beat_events& events);

  // Takes the phase of the next sample (0, 1, 2, ...) and appends the
  // fiducials it completes to `out`, in sample order.
  void add(double theta, std::vector<fiducial>& out);

  // The beat the last sample given belongs to (0 before the first wrap).
  std::int64_t beat() const { return beat_; }
  // The number of samples taken so far.
  std::int64_t samples() const { return next_; }

 private:
  beat_events events_;
  std::int64_t next_ = 0;  // number of the sample add() takes next
  std::int64_t beat_ = 0;
  double last_theta_ = 0.0;
  // wrap(last theta - angle) of each wave, for the next step's "before".
  std::array<double, wave_count> last_offset_{};
};

// All fiducials of a record whose phases are given, with fixed events.
std::vector<fiducial> find_fiducials(const std::vector<double>& theta, const beat_events& events);

}  // namespace dalvo
