// The crossing rule of fiducial_tracker.h, one sample at a time.
#include "signals/fiducial_tracker.h"

#include <algorithm>
#include <cmath>

namespace dalvo {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

constexpr double largest_trusted_angle = 4.0 * pi;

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

fiducial_tracker::fiducial_tracker(const beat_events& events) : events_(events) { prepare_sides(); }

void fiducial_tracker::set_events(const beat_events& events) {
  events_ = events;
  prepare_sides();
  // The step from the last sample taken to the next is judged by the new
  // angles, from both ends. A phase not yet taken gets its offsets from the
  // new angles when it is.
  if (!phase_known_) return;
  for (int i = 0; i < wave_count; ++i) last_offset_[i] = wrap_angle(last_theta_ - events_.angle[i]);
}

void fiducial_tracker::prepare_sides() {
  present_ = 0;
  bool all_trusted = true;
  for (int i = 0; i < wave_count; ++i) {
    const double a = events_.angle[i];
    const bool trusted = std::fabs(a) <= largest_trusted_angle;
    // A NaN side is never clearly on either side: such a wave is always
    // judged from the phases.
    cos_angle_[i] = trusted ? std::cos(a) : std::nan("");
    sin_angle_[i] = trusted ? std::sin(a) : std::nan("");
    if (events_.present[i]) {
      present_ |= 1u << i;
      all_trusted = all_trusted && trusted;
    }
  }
  cells_.clear();
  cell_ = -1;
  hint_ = 0;
  if (!all_trusted) return;
  struct ray {
    double c, s, angle;
  };
  std::vector<ray> rays = {{1.0, 0.0, 0.0}, {-1.0, 0.0, pi}};
  const auto add_ray = [&](double c, double s) {
    const double angle = std::atan2(s, c);
    rays.push_back({c, s, angle < 0.0 ? angle + two_pi : angle});
  };
  for (int i = 0; i < wave_count; ++i) {
    if (!events_.present[i]) continue;
    add_ray(cos_angle_[i], sin_angle_[i]);
    add_ray(-cos_angle_[i], -sin_angle_[i]);
  }
  std::sort(rays.begin(), rays.end(), [](const ray& a, const ray& b) { return a.angle < b.angle; });
  for (std::size_t j = 0; j < rays.size(); ++j) {
    const ray& lower = rays[j];
    const ray& upper = rays[(j + 1) % rays.size()];
    cells_.push_back({lower.c, lower.s, upper.c, upper.s, lower.angle});
  }
}

int fiducial_tracker::cell_holding(double x, double y) {
  const int n = static_cast<int>(cells_.size());
  if (n == 0) return -1;
  // A point usually lies in the wedge of the last one or the next.
  for (const int step : {0, 1, n - 1}) {
    const int j = (hint_ + step) % n;
    if (in_cell(cells_[static_cast<std::size_t>(j)], x, y)) return hint_ = j;
  }
  double angle = std::atan2(y, x);
  if (angle < 0.0) angle += two_pi;
  int j = n - 1;
  for (int i = 0; i < n; ++i) {
    if (cells_[static_cast<std::size_t>(i)].start <= angle) j = i;
  }
  if (!in_cell(cells_[static_cast<std::size_t>(j)], x, y)) return -1;
  return hint_ = j;
}

void fiducial_tracker::add_point_outside_cell(double x, double y, std::vector<fiducial>& out) {
  // Sample 0 has no predecessor, but it is an event when it lies on a wave's
  // angle, so its phase is always taken.
  bool quiet = false;
  if (next_ > 0 && sides_known_) {
    unsigned negative = 0, positive = 0, last_negative = 0, last_positive = 0;
    sides_of(x, y, negative, positive);
    sides_of(last_x_, last_y_, last_negative, last_positive);
    quiet = !may_start_beat(x, y) && ((negative | last_positive) & present_) == present_;
  }
  if (quiet) {
    ++next_;
    phase_known_ = false;
  } else {
    add(std::atan2(y, x), out);
  }
  last_x_ = x;
  last_y_ = y;
  sides_known_ = true;
  cell_ = cell_holding(x, y);
}

void fiducial_tracker::take_last_phase() {
  last_theta_ = std::atan2(last_y_, last_x_);
  for (int i = 0; i < wave_count; ++i) last_offset_[i] = wrap_angle(last_theta_ - events_.angle[i]);
  phase_known_ = true;
}

void fiducial_tracker::add(double theta, std::vector<fiducial>& out) {
  if (!phase_known_) take_last_phase();
  sides_known_ = false;
  cell_ = -1;
  const std::int64_t k = next_++;
  std::array<double, wave_count> offset;
  for (int i = 0; i < wave_count; ++i) offset[i] = wrap_angle(theta - events_.angle[i]);
  const double prev = last_theta_;
  const std::array<double, wave_count> prev_offset = last_offset_;
  last_theta_ = theta;
  last_offset_ = offset;
  if (k == 0) {
    // A record that starts on a wave (the model's start state is the R
    // angle) has that wave at sample 0: a detector finds a peak there.
    for (int i = 0; i < wave_count; ++i) {
      if (events_.present[i] && offset[i] == 0.0)
        out.push_back({0, static_cast<wave>(i), beat_, events_.type});
    }
    return;
  }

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
