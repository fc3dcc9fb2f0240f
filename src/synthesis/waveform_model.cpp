// The model's right-hand side and its Runge-Kutta integration.
//
// This is the hot loop of a run (four evaluations per step, 2^15 to 2^19+
// steps). Its shortcuts all return exactly the bits of the plain formula:
//  - The event exponentials that cannot reach the result are proven away,
//    and at low heart rates often atan2 too (event_terms).
//  - The baseline sine depends only on t. The two midpoint evaluations of a
//    step share one argument, and the end of a step (t + h) is bit for bit
//    the start of the next (the loop also advances t as t + h), so each step
//    computes two sines instead of four.
//  - floor(t / h) is the truncation of t / h, since t >= 0; and for h a power
//    of two (1/256) t / h is t * (1 / h), both exact. Equal quotients
//    2 pi / rr are formed once.
//  - The state after the last step is never recorded, so that step is not
//    taken (it would also read rrpc past the last filled place).
#include "synthesis/waveform_model.h"

#include <cmath>

#include "synthesis/event_terms.h"

namespace dalvo {
namespace {

constexpr std::array<double, 6> default_ti = {0.0, -1.0471975511965976, -0.2617993877991494,
                                              0.0, 0.2617993877991494,  1.5707963267948966};
constexpr std::array<double, 6> default_ai = {0.0, 1.2, -5.0, 30.0, -7.5, 0.75};
constexpr std::array<double, 6> default_bi = {0.0, 0.25, 0.1, 0.1, 0.1, 0.4};

struct state3 {
  double x, y, z;
};

bool is_power_of_two(double v) {
  int e = 0;
  return std::frexp(v, &e) == 0.5;
}

class model {
 public:
  explicit model(const synthesis_run& run)
      : run_(run),
        events_(run),
        h_(run.h),
        inv_h_(1.0 / run.h),
        h_is_power_of_two_(is_power_of_two(run.h)) {}

  // The right-hand side at (t, s), with sin((fhi 2 pi) t) already computed.
  state3 derivative(double t, const state3& s, double baseline_sin) {
    const double w = angular_speed(t);
    const double r = std::sqrt(s.x * s.x + s.y * s.y);
    const double a = 1.0 - r;
    return {a * s.x - w * s.y, a * s.y + w * s.x,
            events_.z_derivative_at(s.x, s.y, r, baseline_sin, s.z)};
  }

 private:
  // 2 pi over the RR interval in force at time t.
  double angular_speed(double t) {
    const auto k = static_cast<int>(h_is_power_of_two_ ? t * inv_h_ : t / h_);
    if (k != last_k_) {
      last_k_ = k;
      last_w_ = two_pi / run_.rrpc[k + 1];
    }
    return last_w_;
  }

  const synthesis_run& run_;
  event_terms events_;
  double h_, inv_h_;
  bool h_is_power_of_two_;
  int last_k_ = -1;
  double last_w_ = 0.0;
};

}  // namespace

std::array<double, 6> event_angles(double hrmean) {
  std::array<double, 6> ti = default_ti;
  const double f = std::sqrt(hrmean / 60.0);
  const double g = std::sqrt(f);
  ti[1] *= g;
  ti[2] *= f;
  ti[4] *= f;
  return ti;
}

void prepare_event_tables(synthesis_run& run) {
  run.ti = event_angles(run.p.hrmean);
  run.ai = default_ai;
  run.bi = default_bi;
  const double f = std::sqrt(run.p.hrmean / 60.0);
  for (int i = 1; i <= 5; ++i) run.bi[i] *= f;
}

void derivspqrst(const synthesis_run& run, double t, const double* state, double* deriv) {
  model m(run);
  const state3 d =
      m.derivative(t, {state[1], state[2], state[3]}, std::sin((run.p.fhi * two_pi) * t));
  deriv[1] = d.x;
  deriv[2] = d.y;
  deriv[3] = d.z;
}

namespace {

// What the integration keeps of the state before each step besides z.
struct keep_nothing {
  void operator()(int, const state3&) const {}
};
struct keep_position {
  double* x;
  double* y;
  void operator()(int k, const state3& s) const {
    x[k] = s.x;
    y[k] = s.y;
  }
};

struct keep_sample {
  const synthesis_run& run;
  sample_observer& observer;
  int decim;
  int next = 1;  // the next step that becomes a sample
  void operator()(int k, const state3& s) {
    if (k != next) return;
    observer.take_sample(s.x, s.y, run.rrpc[k]);
    next += decim;
  }
};

template <class Keep>
void integrate(const synthesis_run& run, double* z, Keep keep) {
  model m(run);
  const double h = run.h;
  const double half = h * 0.5;
  const double sixth = h / 6.0;
  const double baseline_w = run.p.fhi * two_pi;
  state3 s{run.p.xinitial, run.p.yinitial, run.p.zinitial};
  double t = 0.0;
  double sin_start = std::sin(baseline_w * t);
  for (int k = 1; k <= run.nsteps; ++k) {
    z[k] = s.z;
    keep(k, s);
    if (k == run.nsteps) break;
    const double tm = t + half;
    const double t_end = t + h;
    const double sin_mid = std::sin(baseline_w * tm);
    const double sin_end = std::sin(baseline_w * t_end);
    const state3 d1 = m.derivative(t, s, sin_start);
    const state3 d2 =
        m.derivative(tm, {s.x + half * d1.x, s.y + half * d1.y, s.z + half * d1.z}, sin_mid);
    state3 d3 =
        m.derivative(tm, {s.x + half * d2.x, s.y + half * d2.y, s.z + half * d2.z}, sin_mid);
    const state3 p{s.x + h * d3.x, s.y + h * d3.y, s.z + h * d3.z};
    d3 = {d3.x + d2.x, d3.y + d2.y, d3.z + d2.z};
    const state3 d4 = m.derivative(t_end, p, sin_end);
    s = {s.x + sixth * ((d1.x + d4.x) + 2.0 * d3.x), s.y + sixth * ((d1.y + d4.y) + 2.0 * d3.y),
         s.z + sixth * ((d1.z + d4.z) + 2.0 * d3.z)};
    t = t + h;
    sin_start = sin_end;
  }
}

}  // namespace

void integrate_model(const synthesis_run& run, double* z) { integrate(run, z, keep_nothing{}); }

void integrate_model(const synthesis_run& run, double* z, double* x, double* y) {
  integrate(run, z, keep_position{x, y});
}

void integrate_model(const synthesis_run& run, double* z, int decim, sample_observer& observer) {
  integrate(run, z, keep_sample{run, observer, decim});
}

}  // namespace dalvo
