// The crossing rule of fiducial_tracker.h, one sample at a time.
#include "signals/fiducial_tracker.h"

#include <algorithm>
#include <cmath>

namespace dalvo {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

// How far, relative to |x| + |y|, a position must lie from a wave's line
// before add_point trusts the side it is computed to lie on (see there).
constexpr double side_margin = 1e-9;
// Positions closer to the origin than this, and event angles beyond one
// turn and a bit, are always given their atan2.
constexpr double smallest_trusted_size = 1e-200;
constexpr double largest_trusted_angle = 4.0 * pi;

// True for x > 0 and for +0, false for -0 and NaN: atan2(y, x) then lies in
// [-pi/2, pi/2].
bool is_right_of_y_axis(double x) { return x > 0.0 || (x == 0.0 && !std::signbit(x)); }

}  // namespace

double wrap_angle_from_outside(double a) {
  // The difference of two angles of the range needs one turn, which is
  // exact (Sterbenz) for |a| up to 4 pi.
  const double turned = a >= pi ? a - two_pi : a + two_pi;
  if (turned >= -pi && turned < pi) return turned;
  double r = std::fmod(a + pi, two_pi);
  if (r < 0.0) r += two_pi;
  // fmod is exact, but the sum a + pi and the final subtraction round: keep
  // the result inside [-pi, pi) whatever the rounding did.
  const double w = r - pi;
  return w >= pi ? w - two_pi : w;
}

fiducial_tracker::fiducial_tracker(const beat_events& events) : events_(events) {
  prepare_sides();
}

void fiducial_tracker::set_events(const beat_events& events) {
  events_ = events;
  prepare_sides();
  // The step from the last sample taken to the next is judged by the new
  // angles, from both ends. A phase not yet taken gets its offsets from the
  // new angles when it is.
  if (sides_known_) last_side_ = sides_of(last_x_, last_y_);
  if (!phase_known_) return;
  for (int i = 0; i < wave_count; ++i) last_offset_[i] = wrap_angle(last_theta_ - events_.angle[i]);
}

void fiducial_tracker::prepare_sides() {
  for (int i = 0; i < wave_count; ++i) {
    const double a = events_.angle[i];
    const bool trusted = std::fabs(a) <= largest_trusted_angle;
    // A NaN side never passes the margin test: such a wave is always judged
    // from the phases.
    cos_angle_[i] = trusted ? std::cos(a) : std::nan("");
    sin_angle_[i] = trusted ? std::sin(a) : std::nan("");
  }
}

std::array<double, wave_count> fiducial_tracker::sides_of(double x, double y) const {
  std::array<double, wave_count> side;
  for (int i = 0; i < wave_count; ++i) side[i] = y * cos_angle_[i] - x * sin_angle_[i];
  return side;
}

namespace {

// The margin a side must clear at this position (infinite: never trusted).
double trusted_margin(double x, double y) {
  const double size = std::fabs(x) + std::fabs(y);
  return size >= smallest_trusted_size && size < HUGE_VAL ? side_margin * size : HUGE_VAL;
}

}  // namespace

// Whether the step from the last point to (x, y) can complete a crossing or
// start a beat, judged without atan2. A step it passes is exactly one add()
// would complete nothing in; the reasoning, with phi the exact angle of a
// point, theta = atan2(y, x) the tracker's phase and u = 2^-53:
//  - The side s = y cos(a) - x sin(a) is computed to within a few u (|x| +
//    |y|) of r sin(phi - a), r = hypot(x, y) <= |x| + |y| (two rounded
//    products, one rounded difference, cos and sin within an ulp or two).
//    So s < -1e-9 (|x| + |y|) means sin(phi - a) < -(1e-9 - 1e-15): phi - a
//    lies, modulo 2 pi, in (-pi, 0) at least 0.99e-9 from both ends.
//    theta is within an ulp of pi of phi, and theta - a and wrap_angle's
//    turn each round by an ulp of 2 pi or so (|a| <= 4 pi): wrap(theta - a)
//    is within 1e-14 of the exact offset, hence negative, and no crossing of
//    that wave ends at this point ("after" is not >= 0). Likewise a last
//    side above the margin makes the last offset positive, so no crossing
//    starts there ("before" is not < 0). Tiny, huge and NaN positions get an
//    infinite margin and are never passed.
//  - A beat starts only if the last phase is > 0, this one < 0 and their
//    difference > pi. A phase > 0 needs y > 0 or y = +0 (with x < 0); a
//    phase < 0 needs y < 0 or y = -0; with both points right of the y axis
//    (x > 0 or x = +0) both phases lie in [-fl(pi/2), fl(pi/2)], whose
//    rounded difference is at most 2 fl(pi/2) = fl(pi), which is not > pi.
bool fiducial_tracker::may_complete_something(double x, double y,
                                              const std::array<double, wave_count>& side) const {
  if (!sides_known_) return true;
  const bool may_start_beat = !(last_y_ < 0.0 || y > 0.0 ||
                                (is_right_of_y_axis(last_x_) && is_right_of_y_axis(x)));
  if (may_start_beat) return true;
  const double margin = trusted_margin(x, y), last_margin = trusted_margin(last_x_, last_y_);
  for (int i = 0; i < wave_count; ++i) {
    if (!events_.present[i]) continue;
    if (!(side[i] < -margin || last_side_[i] > last_margin)) return true;
  }
  return false;
}

void fiducial_tracker::take_last_phase() {
  last_theta_ = std::atan2(last_y_, last_x_);
  for (int i = 0; i < wave_count; ++i) last_offset_[i] = wrap_angle(last_theta_ - events_.angle[i]);
  phase_known_ = true;
}

void fiducial_tracker::add_point(double x, double y, std::vector<fiducial>& out) {
  const std::array<double, wave_count> side = sides_of(x, y);
  // Sample 0 completes nothing: it has no predecessor.
  if (next_ == 0 || !may_complete_something(x, y, side)) {
    ++next_;
    phase_known_ = false;
  } else {
    add(std::atan2(y, x), out);
  }
  last_x_ = x;
  last_y_ = y;
  last_side_ = side;
  sides_known_ = true;
}

void fiducial_tracker::add(double theta, std::vector<fiducial>& out) {
  if (!phase_known_) take_last_phase();
  sides_known_ = false;
  const std::int64_t k = next_++;
  std::array<double, wave_count> offset;
  for (int i = 0; i < wave_count; ++i) offset[i] = wrap_angle(theta - events_.angle[i]);
  const double prev = last_theta_;
  const std::array<double, wave_count> prev_offset = last_offset_;
  last_theta_ = theta;
  last_offset_ = offset;
  if (k == 0) return;

  const std::int64_t prev_beat = beat_;
  if (prev > 0.0 && theta < 0.0 && prev - theta > pi) ++beat_;
  const std::size_t first = out.size();
  for (int i = 0; i < wave_count; ++i) {
    const double before = prev_offset[i], after = offset[i];
    if (!(before < 0.0 && after >= 0.0) || !events_.present[i]) continue;
    const bool at_k = std::fabs(after) <= std::fabs(before);
    out.push_back({at_k ? k : k - 1, static_cast<wave>(i), at_k ? beat_ : prev_beat, events_.type});
  }
  // Waves crossed in the same step, one at k-1 and one at k, leave in sample order.
  if (out.size() - first > 1) {
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                     [](const fiducial& a, const fiducial& b) { return a.sample < b.sample; });
  }
}

std::vector<fiducial> find_fiducials(const std::vector<double>& theta, const beat_events& events) {
  fiducial_tracker tracker(events);
  std::vector<fiducial> out;
  for (const double t : theta) tracker.add(t, out);
  return out;
}

}  // namespace dalvo
