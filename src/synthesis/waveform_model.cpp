// The model's right-hand side and its Runge-Kutta integration.
//
// This is the hot loop of a run (four evaluations per step, 2^15 to 2^19+
// steps), so it takes a few shortcuts. Each one returns exactly the bits the
// plain formula returns, for every input:
//  - fmod(x, 2 pi) is x itself when |x| < 2 pi (fmod is exact, and with a
//    quotient below one nothing is subtracted). theta is within -pi..pi and
//    the event angles within about -1.42..1.58, so the call is almost never
//    needed; it is kept for whatever else reaches it.
//  - exp(a) for a < -746 is +0: e^-746 is below half the smallest subnormal,
//    so the correctly rounded result and the C library's is +0. The event
//    term is then a zero, and dz - (+-0) is dz because dz is never -0 (it
//    starts at +0, and in round-to-nearest x - y gives -0 only from
//    -0 - (+0)). At low heart rates the events are narrow and a third of all
//    exponentials are skipped this way.
//  - The baseline sine depends only on t. The two midpoint evaluations of a
//    step share one argument, and the end of a step (t + h) is bit for bit
//    the start of the next (the loop also advances t as t + h), so each step
//    computes two sines instead of four.
//  - floor(t / h) is the truncation of t / h, since t >= 0.
//  - The state after the last step is never recorded, so that step is not
//    taken (it would also read rrpc past the last filled place).
#include "synthesis/waveform_model.h"

#include <cmath>

namespace dalvo {
namespace {

constexpr std::array<double, 6> default_ti = {0.0, -1.0471975511965976, -0.2617993877991494, 0.0,
                                              0.2617993877991494, 1.5707963267948966};
constexpr std::array<double, 6> default_ai = {0.0, 1.2, -5.0, 30.0, -7.5, 0.75};
constexpr std::array<double, 6> default_bi = {0.0, 0.25, 0.1, 0.1, 0.1, 0.4};

constexpr double exp_is_zero_below = -746.0;

struct state3 {
  double x, y, z;
};

// The right-hand side with the baseline sine of t already computed.
state3 evaluate(const synthesis_run& run, double t, const state3& s, double baseline_sin) {
  const auto k = static_cast<int>(t / run.h);
  const double w = two_pi / run.rrpc[k + 1];
  const double a = 1.0 - std::sqrt(s.x * s.x + s.y * s.y);
  const double theta = std::atan2(s.y, s.x);
  double dz = 0.0;
  for (int i = 1; i <= 5; ++i) {
    double d = theta - run.ti[i];
    if (!(std::fabs(d) < two_pi)) d = std::fmod(d, two_pi);
    const double arg = (d * d * (-0.5)) / (run.bi[i] * run.bi[i]);
    if (arg < exp_is_zero_below) continue;
    dz = dz - std::exp(arg) * (d * run.ai[i]);
  }
  return {a * s.x - w * s.y, a * s.y + w * s.x, dz - (baseline_sin * (-0.005) + s.z)};
}

}  // namespace

void prepare_event_tables(synthesis_run& run) {
  run.ti = default_ti;
  run.ai = default_ai;
  run.bi = default_bi;
  const double f = std::sqrt(run.p.hrmean / 60.0);
  const double g = std::sqrt(f);
  for (int i = 1; i <= 5; ++i) run.bi[i] *= f;
  run.ti[1] *= g;
  run.ti[2] *= f;
  run.ti[4] *= f;
}

void derivspqrst(const synthesis_run& run, double t, const double* state, double* deriv) {
  const state3 d = evaluate(run, t, {state[1], state[2], state[3]},
                            std::sin((run.p.fhi * two_pi) * t));
  deriv[1] = d.x;
  deriv[2] = d.y;
  deriv[3] = d.z;
}

void integrate_model(const synthesis_run& run, double* z) {
  const double h = run.h;
  const double half = h * 0.5;
  const double sixth = h / 6.0;
  const double baseline_w = run.p.fhi * two_pi;
  state3 s{run.p.xinitial, run.p.yinitial, run.p.zinitial};
  double t = 0.0;
  double sin_start = std::sin(baseline_w * t);
  for (int k = 1; k <= run.nsteps; ++k) {
    z[k] = s.z;
    if (k == run.nsteps) break;
    const double tm = t + half;
    const double t_end = t + h;
    const double sin_mid = std::sin(baseline_w * tm);
    const double sin_end = std::sin(baseline_w * t_end);
    const state3 d1 = evaluate(run, t, s, sin_start);
    const state3 d2 = evaluate(run, tm, {s.x + half * d1.x, s.y + half * d1.y, s.z + half * d1.z},
                               sin_mid);
    state3 d3 = evaluate(run, tm, {s.x + half * d2.x, s.y + half * d2.y, s.z + half * d2.z},
                         sin_mid);
    const state3 p{s.x + h * d3.x, s.y + h * d3.y, s.z + h * d3.z};
    d3 = {d3.x + d2.x, d3.y + d2.y, d3.z + d2.z};
    const state3 d4 = evaluate(run, t_end, p, sin_end);
    s = {s.x + sixth * ((d1.x + d4.x) + 2.0 * d3.x), s.y + sixth * ((d1.y + d4.y) + 2.0 * d3.y),
         s.z + sixth * ((d1.z + d4.z) + 2.0 * d3.z)};
    t = t + h;
    sin_start = sin_end;
  }
}

}  // namespace dalvo
