// fiducial_tracker: wave fiducials from the model's recorded phase.
//
// The phase of output sample k is theta_k = atan2(y_k, x_k) of the state whose
// z becomes sample k. With wrap() mapping an angle into [-pi, pi), event i at
// angle a is crossed between samples k-1 and k when
//     wrap(theta_{k-1} - a) < 0 <= wrap(theta_k - a),
// and annotated at k when |wrap(theta_k - a)| <= |wrap(theta_{k-1} - a)|,
// otherwise at k-1. Sample 0 has no predecessor: it is an event only when its
// phase is exactly a wave's angle (the model starts at the R angle, so a
// record starts with the R of beat 0 at sample 0). A new beat starts at the
// first sample whose theta is negative after a positive one with a jump of
// more than pi; the record starts in beat 0.
//
// The tracker is fed one phase at a time, so it serves a whole record and an
// endless stream alike, and the event angles may change between beats.
//
// It can also be fed the position (x, y) itself (add_point), and then takes
// atan2 only for the steps that may complete a crossing or start a beat;
// the fiducials are exactly those of add(atan2(y, x)) for every sample. Why
// the other steps cannot matter is set out below, at the tracker's sides.
#pragma once

#include <array>
#include <cmath>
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
  explicit fiducial_tracker(const beat_events& events);

  // The events looked for from the next sample on.
  void set_events(const beat_events& events);

  // Takes the phase of the next sample (0, 1, 2, ...) and appends the
  // fiducials it completes to `out`, in sample order.
  void add(double theta, std::vector<fiducial>& out);

  // The same for the sample at position (x, y), whose phase is atan2(y, x).
  // Steps that provably complete nothing are passed without an atan2.
  // Returns false for a step passed at once, which appended nothing and
  // left the beat as it was.
  bool add_point(double x, double y, std::vector<fiducial>& out) {
    if (cell_ >= 0 && in_cell(cells_[static_cast<std::size_t>(cell_)], x, y)) {
      ++next_;
      phase_known_ = false;
      last_x_ = x;
      last_y_ = y;
      return false;
    }
    add_point_outside_cell(x, y, out);
    return true;
  }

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

  // How add_point knows, without atan2, that a step from the last point to
  // (x, y) completes nothing that add(atan2(y, x)) would. With phi the exact
  // angle of a point, theta = atan2(y, x) the tracker's phase, a a wave's
  // angle and u = 2^-53:
  //  - The side s = y cos(a) - x sin(a) is computed to within a few u (|x| +
  //    |y|) of r sin(phi - a), r = hypot(x, y) <= |x| + |y| (two rounded
  //    products, one rounded difference, cos and sin within an ulp or two).
  //    So s < -1e-9 (|x| + |y|) means sin(phi - a) < -(1e-9 - 1e-15): phi - a
  //    lies, modulo 2 pi, in (-pi, 0) at least 0.99e-9 from both ends. theta
  //    is within an ulp of pi of phi, and theta - a and wrap_angle each
  //    round by a few ulps of 5 pi at most (|a| <= 4 pi): wrap(theta - a) is
  //    within 1e-14 of the exact offset, hence negative, and no crossing of
  //    that wave ends at this point ("after" is not >= 0). Likewise a side
  //    above the margin makes the offset positive, so no crossing starts at
  //    that point ("before" is not < 0). A step is passed only when every
  //    present wave is ruled out one way or the other. Tiny, huge and NaN
  //    positions, and waves at angles beyond 4 pi, are never trusted.
  //  - A beat starts only if the last phase is > 0, this one < 0 and their
  //    difference > pi. A phase > 0 needs y > 0 or y = +0; a phase < 0 needs
  //    y < 0 or y = -0; with both points right of the y axis (x > 0 or
  //    x = +0) both phases lie in [-fl(pi/2), fl(pi/2)], whose rounded
  //    difference is at most 2 fl(pi/2) = fl(pi), which is not > pi.
  static constexpr double side_margin = 1e-9;  // relative to |x| + |y|
  static constexpr double smallest_trusted_size = 1e-200;
  static constexpr double largest_trusted_size = 1e200;

  // Bit i of `negative` (`positive`) is set when (x, y) lies clearly before
  // (after) wave i's line by the rule above.
  void sides_of(double x, double y, unsigned& negative, unsigned& positive) const {
    const double margin = margin_at(x, y);
    for (int i = 0; i < wave_count; ++i) {
      const double side = y * cos_angle_[i] - x * sin_angle_[i];
      negative |= static_cast<unsigned>(side < -margin) << i;
      positive |= static_cast<unsigned>(side > margin) << i;
    }
  }
  // True for x > 0 and for +0, false for -0 and NaN.
  static bool is_right_of_y_axis(double x) { return x > 0.0 || (x == 0.0 && !std::signbit(x)); }
  bool may_start_beat(double x, double y) const {
    return !(last_y_ < 0.0 || y > 0.0 || (is_right_of_y_axis(last_x_) && is_right_of_y_axis(x)));
  }

  // Most steps need not even the five sides. The lines of the present waves
  // and the x axis cut the plane into wedges: the rays at a and a + pi of
  // each line, and at 0 and pi, sorted by angle; each wedge lies between two
  // neighbouring rays L and U, counterclockwise, and spans at most pi. A
  // point is clearly inside when its side of L (y cos - x sin of L's
  // direction) is above the margin and its side of U below minus it: by
  // the first rule its exact angle then lies strictly between L and U, at
  // least 0.99e-9 from both, hence (no ray lies between them, up to the
  // rounding of the directions and of their sorting, below 1e-15) at least
  // 0.98e-9 from every ray of every line. For two points clearly inside one
  // wedge, every present wave's offset therefore has the same sign at both
  // (computed to within 1e-14 of offsets at least 0.98e-9 from 0 and from
  // pi), so none is crossed; and y has the same strict sign at both, so no
  // beat starts. A wedge between rays that rounding left out of order holds
  // no point clearly.
  struct wedge {
    double lower_cos, lower_sin, upper_cos, upper_sin;
    double start;  // the angle of the lower ray, in [0, 2 pi)
  };
  static double margin_at(double x, double y) {
    const double size = std::fabs(x) + std::fabs(y);
    return size >= smallest_trusted_size && size <= largest_trusted_size ? side_margin * size
                                                                         : HUGE_VAL;
  }
  static bool in_cell(const wedge& w, double x, double y) {
    const double margin = margin_at(x, y);
    return y * w.lower_cos - x * w.lower_sin > margin &&
           y * w.upper_cos - x * w.upper_sin < -margin;
  }
  // The wedge clearly holding (x, y), or -1.
  int cell_holding(double x, double y);
  void add_point_outside_cell(double x, double y, std::vector<fiducial>& out);
  void prepare_sides();
  void take_last_phase();

  // add_point's view of the last sample: its position, whether last_theta_
  // and last_offset_ hold its phase yet, whether it came as a point, and the
  // wedge that clearly holds it (-1: none known).
  double last_x_ = 0.0, last_y_ = 0.0;
  bool phase_known_ = true;
  bool sides_known_ = false;
  int cell_ = -1;
  int hint_ = 0;          // the last wedge found, where the search starts
  unsigned present_ = 0;  // bit i: wave i is looked for
  std::array<double, wave_count> cos_angle_{}, sin_angle_{};
  std::vector<wedge> cells_;
};

// All fiducials of a record whose phases are given, with fixed events.
std::vector<fiducial> find_fiducials(const std::vector<double>& theta, const beat_events& events);

}  // namespace dalvo
