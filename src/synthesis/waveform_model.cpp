// The model's right-hand side and its Runge-Kutta integration.
#include "synthesis/waveform_model.h"

#include <cmath>

namespace dalvo {
namespace {

constexpr std::array<double, 6> default_ti = {0.0, -1.0471975511965976, -0.2617993877991494, 0.0,
                                              0.2617993877991494, 1.5707963267948966};
constexpr std::array<double, 6> default_ai = {0.0, 1.2, -5.0, 30.0, -7.5, 0.75};
constexpr std::array<double, 6> default_bi = {0.0, 0.25, 0.1, 0.1, 0.1, 0.4};

// Scratch of one Runge-Kutta step, made once per run rather than per step.
struct rk4_scratch {
  double d1[4], d2[4], d3[4], p[4];
};

void model_step(const synthesis_run& run, double* s, double t, rk4_scratch& k) {
  constexpr int m = 3;  // x, y, z: the model has exactly mstate = 3 variables
  const double h = run.h;
  derivspqrst(run, t, s, k.d1);
  const double half = h * 0.5;
  const double sixth = h / 6.0;
  const double tm = t + half;
  for (int i = 1; i <= m; ++i) k.p[i] = s[i] + half * k.d1[i];
  derivspqrst(run, tm, k.p, k.d2);
  for (int i = 1; i <= m; ++i) k.p[i] = s[i] + half * k.d2[i];
  derivspqrst(run, tm, k.p, k.d3);
  for (int i = 1; i <= m; ++i) {
    k.p[i] = s[i] + h * k.d3[i];
    k.d3[i] = k.d3[i] + k.d2[i];
  }
  derivspqrst(run, t + h, k.p, k.d2);
  for (int i = 1; i <= m; ++i) s[i] = s[i] + sixth * ((k.d1[i] + k.d2[i]) + 2.0 * k.d3[i]);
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
  const double x = state[1];
  const double y = state[2];
  const double z = state[3];
  const int k = static_cast<int>(std::floor(t / run.h));
  const double rr = run.rrpc[k + 1];
  const double w = two_pi / rr;
  const double a = 1.0 - std::sqrt(x * x + y * y);
  deriv[1] = a * x - w * y;
  deriv[2] = a * y + w * x;
  const double theta = std::atan2(y, x);
  double dz = 0.0;
  for (int i = 1; i <= 5; ++i) {
    const double d = std::fmod(theta - run.ti[i], two_pi);
    dz = dz - std::exp((d * d * (-0.5)) / (run.bi[i] * run.bi[i])) * (d * run.ai[i]);
  }
  deriv[3] = dz - (std::sin((run.p.fhi * two_pi) * t) * (-0.005) + z);
}

void integrate_model(const synthesis_run& run, double* z) {
  double s[4] = {0.0, run.p.xinitial, run.p.yinitial, run.p.zinitial};
  rk4_scratch scratch{};
  double t = 0.0;
  for (int k = 1; k <= run.nsteps; ++k) {
    z[k] = s[3];
    // The state after the last step is never recorded, so that step is not taken.
    if (k == run.nsteps) break;
    model_step(run, s, t, scratch);
    t = t + run.h;
  }
}

}  // namespace dalvo
