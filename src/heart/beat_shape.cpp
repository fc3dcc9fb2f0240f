// The kernel tables of normal, ventricular and atrial beats.
#include "heart/beat_shape.h"

#include <algorithm>
#include <cmath>

#include "heart/intervals.h"

namespace dalvo::heart {
namespace {

// One component of a wave: size in mV, direction, and its on, peak and off
// as fractions of the wave's duration.
struct component {
  double size;
  double frontal_deg, back_deg;
  double on, peak, off;
};

constexpr component septal{0.25, -170.0, -55.0, 0.00, 0.17, 0.36};
constexpr component main_qrs{1.60, 55.0, 10.0, 0.10, 0.43, 0.74};
constexpr component terminal{0.55, -120.0, 50.0, 0.46, 0.70, 1.00};

constexpr component right_atrium{0.18, 80.0, -40.0, 0.00, 0.35, 0.70};
constexpr component left_atrium{0.18, 30.0, 45.0, 0.30, 0.65, 1.00};
constexpr component ectopic_atrium{0.11, -70.0, 0.0, 0.00, 0.50, 1.00};

constexpr component t_wave{0.38, 45.0, -25.0, 0.00, 0.62, 1.00};

constexpr component ventricular_initial{0.30, -100.0, -30.0, 0.00, 0.20, 0.40};
constexpr component ventricular_main{1.50, 10.0, 45.0, 0.10, 0.50, 0.90};
constexpr component ventricular_terminal{0.20, 100.0, 0.0, 0.60, 0.80, 1.00};
constexpr double ventricular_t_size = 0.55;
constexpr double ventricular_st = 0.02;  // s
constexpr double ventricular_qt_extra = 0.06;
constexpr double vt_widest_share = 0.55;
constexpr double vt_longest_qt_share = 0.92;

// Right bundle-branch block: the septum and the left ventricle as in a
// normal beat over the normal QRS duration, then the right ventricle late,
// reached through the muscle: a broad component rightward and forward (the
// R' of V1, the wide S of I and V6) from 55 % of the normal QRS to the end
// of the widened one, its peak 60 % of the way. Its fractions are of that
// stretch; its T points away from it.
constexpr component late_right_ventricle{0.70, -160.0, -40.0, 0.0, 0.60, 1.0};
constexpr double late_right_start = 0.55;  // of the normal QRS
constexpr double right_blocked_t_size = 0.30;

// Left bundle-branch block: the septum activated from the right (an initial
// force leftward: no q in I and V6, no r in V1), then the left ventricle
// slowly, as two broad overlapping components leftward and back whose
// valley between them notches the R of I, aVL, V5 and V6 and the QS of V1.
// Fractions of the widened QRS; its T points against the net QRS area.
constexpr component right_to_left_septum{0.30, 0.0, 20.0, 0.00, 0.15, 0.30};
constexpr component left_free_wall{1.15, -10.0, 35.0, 0.05, 0.32, 0.66};
constexpr component left_lateral_base{1.20, -15.0, 45.0, 0.32, 0.72, 1.00};
constexpr double left_blocked_t_size = 0.45;

// The isoelectric ST segment's share of QT - QRS (intervals.h).
constexpr double st_share = 0.22;
constexpr double blocked_st_share = 0.06;

vector3 vector_of(const component& c) { return c.size * direction(c.frontal_deg, c.back_deg); }

// Where a conducted beat's QRS lies: its onset and its (widened) width, and
// the normal QRS duration inside it.
struct ventricular_span {
  double qrs_on = 0.0, width = 0.09, normal = 0.09;
};

// The R peak falls on the main component's peak: the left ventricle's in a
// right block, the left free wall's in a left one.
ventricular_span conducted_span(bundle_branch_block block, const beat_intervals& in, double r_time,
                                double jitter) {
  ventricular_span s;
  s.normal = in.normal_qrs + jitter;
  s.width = in.qrs + jitter;
  switch (block) {
    case bundle_branch_block::none:
      s.qrs_on = r_time - main_qrs.peak * s.width;
      break;
    case bundle_branch_block::right:
      s.qrs_on = r_time - main_qrs.peak * s.normal;
      break;
    case bundle_branch_block::left:
      s.qrs_on = r_time - left_free_wall.peak * s.width;
      break;
  }
  return s;
}

// The area of a kernel per unit dipole: each half of the smooth step
// covers half its length.
double area_of(const component& c) { return 0.5 * (c.off - c.on); }

// The frontal angle of the normal QRS's net area, before any turn.
double normal_net_axis_deg() {
  vector3 net;
  for (const component& c : {septal, main_qrs, terminal}) net = net + area_of(c) * vector_of(c);
  return std::atan2(net.y, net.x) / degree;
}

struct beat_builder {
  heart_beat beat;
  double turn_deg = 0.0;
  double scale = 1.0;

  wave_kernel add(const component& c, double start, double duration, double size) {
    wave_kernel k{start + c.on * duration, start + c.peak * duration, start + c.off * duration,
                  (scale * size) * turned_in_frontal_plane(vector_of(c), turn_deg)};
    beat.kernels[static_cast<std::size_t>(beat.kernel_count++)] = k;
    return k;
  }
};

void add_normal_ventricles(beat_builder& b, const ventricular_span& span, double qt,
                           double qrs_size, double t_size) {
  beat_times& t = b.beat.times;
  t.q = b.add(septal, t.qrs_on, span.width, qrs_size).peak;
  t.r = b.add(main_qrs, t.qrs_on, span.width, qrs_size).peak;
  t.s = b.add(terminal, t.qrs_on, span.width, qrs_size).peak;
  const double st = st_share * (qt - span.width);
  t.t_on = t.qrs_off + st;
  t.t_off = t.qrs_on + qt;
  t.t = b.add(t_wave, t.t_on, t.t_off - t.t_on, t_size).peak;
}

// A T kernel from the blocked ST segment's end to QRS onset + QT, pointing
// along minus `away_from`, `size` mV long.
void add_secondary_t(beat_builder& b, const ventricular_span& span, double qt, vector3 away_from,
                     double size) {
  beat_times& t = b.beat.times;
  t.t_on = t.qrs_off + blocked_st_share * (qt - span.width);
  t.t_off = t.qrs_on + qt;
  const double length = t.t_off - t.t_on;
  const double norm = std::sqrt(dot(away_from, away_from));
  wave_kernel k{t.t_on, t.t_on + t_wave.peak * length, t.t_off, (-size / norm) * away_from};
  t.t = k.peak;
  b.beat.kernels[static_cast<std::size_t>(b.beat.kernel_count++)] = k;
}

void add_right_blocked_ventricles(beat_builder& b, const ventricular_span& span, double qt,
                                  double qrs_size, double t_size) {
  beat_times& t = b.beat.times;
  t.q = b.add(septal, t.qrs_on, span.normal, qrs_size).peak;
  t.r = b.add(main_qrs, t.qrs_on, span.normal, qrs_size).peak;
  const double late_on = t.qrs_on + late_right_start * span.normal;
  const wave_kernel late = b.add(late_right_ventricle, late_on, t.qrs_off - late_on, qrs_size);
  t.s = late.peak;
  t.qrs_off = late.off;  // the boundary is the kernel's end, to the last bit
  add_secondary_t(b, span, qt, late.dipole, right_blocked_t_size * t_size);
}

void add_left_blocked_ventricles(beat_builder& b, const ventricular_span& span, double qt,
                                 double qrs_size, double t_size) {
  beat_times& t = b.beat.times;
  const wave_kernel first = b.add(right_to_left_septum, t.qrs_on, span.width, qrs_size);
  const wave_kernel free_wall = b.add(left_free_wall, t.qrs_on, span.width, qrs_size);
  const wave_kernel base = b.add(left_lateral_base, t.qrs_on, span.width, qrs_size);
  t.q = first.peak;
  t.r = free_wall.peak;
  t.s = base.peak;
  vector3 net;
  for (const wave_kernel& k : {first, free_wall, base})
    net = net + (0.5 * (k.off - k.on)) * k.dipole;
  add_secondary_t(b, span, qt, net, left_blocked_t_size * t_size);
}

// A builder turned and scaled as the beat's axis, breathing and variation ask.
beat_builder turned_builder(const heart_settings& settings, const beat_variation& v,
                            double breathing_phase) {
  static const double net_axis = normal_net_axis_deg();
  beat_builder b;
  const double breath = std::sin(breathing_phase);
  b.turn_deg = settings.axis_deg - net_axis + breathing_turn_deg * breath + 1.5 * v.axis;
  b.scale = 1.0 + breathing_scale * breath;
  return b;
}

// The sinus P: the right atrium's component, then the left's.
void add_sinus_p(beat_builder& b, double p_on, double duration, double p_size) {
  beat_times& t = b.beat.times;
  t.p_on = p_on;
  t.p_off = p_on + duration;
  b.add(right_atrium, p_on, duration, p_size);
  b.add(left_atrium, p_on, duration, p_size);
  t.p = p_on + 0.5 * duration;
}

}  // namespace

double r_after_qrs_onset(const heart_settings& settings) {
  // The QRS duration does not follow the rate: any RR gives the same span.
  return -conducted_span(settings.bbb, intervals_at(settings, 1.0), 0.0, 0.0).qrs_on;
}

heart_beat make_p_wave(const heart_settings& settings, double p_on, double nominal_rr,
                       const beat_variation& v, double breathing_phase) {
  beat_builder b = turned_builder(settings, v, breathing_phase);
  b.beat.times.has_qrs = false;
  add_sinus_p(b, p_on, intervals_at(settings, nominal_rr).p_duration, 1.0 + 0.03 * v.p_size);
  return b.beat;
}

heart_beat make_beat(const heart_settings& settings, const beat_request& r) {
  const beat_variation& v = r.variation;
  const beat_intervals in = intervals_at(settings, r.nominal_rr);
  beat_builder b = turned_builder(settings, v, r.breathing_phase);
  beat_times& t = b.beat.times;
  const double p_size = 1.0 + 0.03 * v.p_size;
  const double qrs_size = 1.0 + 0.03 * v.qrs_size;
  const double t_size = 1.0 + 0.05 * v.t_size;
  const double pr = (r.pr > 0.0 ? r.pr : in.pr) + 0.002 * v.pr;

  if (r.origin == beat_origin::ventricular || r.origin == beat_origin::ventricular_run) {
    const bool in_run = r.origin == beat_origin::ventricular_run;
    const double widest = in_run ? vt_widest_share * r.nominal_rr : 1e9;
    const double width = std::min(std::max(1.6 * in.normal_qrs, 0.140), widest) + 0.001 * v.qrs;
    t.qrs_on = r.r_time - ventricular_main.peak * width;
    t.qrs_off = t.qrs_on + width;
    t.q = b.add(ventricular_initial, t.qrs_on, width, qrs_size).peak;
    t.r = b.add(ventricular_main, t.qrs_on, width, qrs_size).peak;
    t.s = b.add(ventricular_terminal, t.qrs_on, width, qrs_size).peak;
    vector3 net;
    for (int i = 0; i < b.beat.kernel_count; ++i) {
      const wave_kernel& k = b.beat.kernels[static_cast<std::size_t>(i)];
      net = net + (0.5 * (k.off - k.on)) * k.dipole;
    }
    const double length = std::sqrt(dot(net, net));
    double qt = in.qt + ventricular_qt_extra + 0.003 * v.qt;
    if (in_run) qt = std::min(qt, vt_longest_qt_share * r.nominal_rr);
    t.t_on = t.qrs_off + ventricular_st;
    t.t_off = t.qrs_on + qt;
    const double t_length = t.t_off - t.t_on;
    wave_kernel k{t.t_on, t.t_on + t_wave.peak * t_length, t.t_off,
                  (-ventricular_t_size * t_size / length) * net};
    t.t = k.peak;
    b.beat.kernels[static_cast<std::size_t>(b.beat.kernel_count++)] = k;
    t.has_p = false;
    return b.beat;
  }

  const ventricular_span span = conducted_span(settings.bbb, in, r.r_time, 0.001 * v.qrs);
  t.qrs_on = span.qrs_on;
  t.qrs_off = span.qrs_on + span.width;
  t.has_p = r.has_p;
  if (r.has_p) {
    if (r.origin == beat_origin::atrial) {
      const double duration = 0.85 * in.p_duration;
      t.p_on = t.qrs_on - 0.92 * pr;
      t.p_off = t.p_on + duration;
      t.p = b.add(ectopic_atrium, t.p_on, duration, p_size).peak;
    } else if (r.origin == beat_origin::junctional) {
      const double duration = 0.70 * in.p_duration;
      t.p_on = t.qrs_on - junctional_pr;
      t.p_off = t.p_on + duration;
      t.p = b.add(ectopic_atrium, t.p_on, duration, p_size).peak;
    } else {
      add_sinus_p(b, t.qrs_on - pr, in.p_duration, p_size);
    }
  }
  const double qt = in.qt + 0.003 * v.qt;
  switch (settings.bbb) {
    case bundle_branch_block::none:
      add_normal_ventricles(b, span, qt, qrs_size, t_size);
      break;
    case bundle_branch_block::right:
      add_right_blocked_ventricles(b, span, qt, qrs_size, t_size);
      break;
    case bundle_branch_block::left:
      add_left_blocked_ventricles(b, span, qt, qrs_size, t_size);
      break;
  }
  return b.beat;
}

double st_deviation_shape(const beat_times& times, double t) {
  const double j = times.qrs_off;
  if (t <= j || t >= times.t_off) return 0.0;
  if (t < j + st_rise) return wave_kernel::smooth_step((t - j) / st_rise);
  const double level_at = j + st_level_after_j;
  const double hold_to = std::min(level_at + st_hold, 0.5 * (level_at + times.t_off));
  if (t <= hold_to) return 1.0;
  return 1.0 - wave_kernel::smooth_step((t - hold_to) / (times.t_off - hold_to));
}

vector3 fibrillation_dipole() {
  const vector3 d = direction(-135.0, -35.0);
  // Lead II is the projection on +60 degrees in the frontal plane.
  const double in_ii = 0.5 * d.x + 0.8660254037844386 * d.y;
  return (-1.0 / in_ii) * d;
}

}  // namespace dalvo::heart
