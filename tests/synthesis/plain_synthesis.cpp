// The test oracle: an independent plain implementation of every stage,
// with no shortcut.
#include "synthesis/plain_synthesis.h"

#include <cmath>
#include <utility>

#include "synthesis/ran1.h"

namespace dalvo::test {
namespace {

constexpr double two_pi = 6.283185307179586;

// Working state of one run. rseed and gen refer to the caller's ecg_gen, so each draw advances
// that engine's generator. The arrays use places 1 to 5 and leave index 0 unused.
struct run_state {
  const ecg_params& p;
  std::int64_t& rseed;
  ran1_state& gen;
  double h;
  double ti[6], ai[6], bi[6];
  std::vector<double> rrpc;  // index = place
};

// Shapes two Gaussian bands, gives the lines random phases, transforms them to a series and scales
// that to the wanted mean and deviation. Arrays count from place 1, and n must be a power of two
// for plain_fft.
std::vector<double> plain_rr(run_state& run, int n) {
  const ecg_params& p = run.p;
  std::vector<double> w(n + 1), sw(n + 1), amp(n + 1), ph0(n / 2 + 1), ph(n + 1),
      spectrum(2 * n + 1);
  const double df = static_cast<double>(p.sf) / static_cast<double>(n);
  for (int i = 1; i <= n; ++i) w[i] = static_cast<double>(i - 1) * 2.0 * 3.141592653589793 * df;
  const double w1 = two_pi * p.flo, w2 = two_pi * p.fhi;
  const double c1 = two_pi * p.flostd, c2 = two_pi * p.fhistd;
  for (int i = 1; i <= n; ++i) {
    const double dw1 = w[i] - w1, dw2 = w[i] - w2;
    const double lf =
        (std::exp(-dw1 * dw1 / ((2.0 * c1) * c1)) * p.lfhfratio) / std::sqrt((two_pi * c1) * c1);
    const double hf = std::exp(-dw2 * dw2 / ((2.0 * c2) * c2)) / std::sqrt((two_pi * c2) * c2);
    sw[i] = hf + lf;
  }
  const double half_rate = static_cast<double>(p.sf) / 2.0;
  for (int i = 1; i <= n / 2; ++i) amp[i] = std::sqrt(sw[i]) * half_rate;
  // Mirrors the lower half: with n = 8, place 5 takes sw[4] and place 8 takes sw[1].
  for (int i = n / 2 + 1; i <= n; ++i) amp[i] = std::sqrt(sw[n - i + 1]) * half_rate;
  if (n >= 4) {
    // Draws n / 2 - 1 phases in rising order, 32767 for n = 65536. Their number and order decide
    // where in the stream the noise draws begin.
    for (int i = 1; i <= n / 2 - 1; ++i) ph0[i] = two_pi * ran1(run.rseed, run.gen);
    for (int i = 1; i <= n / 2 - 1; ++i) ph[i + 1] = ph0[i];
    for (int i = 1; i <= n / 2 - 1; ++i) ph[n - i + 1] = -ph0[i];
  }
  ph[1] = 0.0;
  ph[n / 2 + 1] = 0.0;
  for (int i = 1; i <= n; ++i) {
    spectrum[2 * i - 1] = std::cos(ph[i]) * amp[i];
    spectrum[2 * i] = std::sin(ph[i]) * amp[i];
  }
  plain_fft(spectrum.data(), n);
  std::vector<double> rr(n + 1);
  for (int i = 1; i <= n; ++i) rr[i] = (1.0 / n) * spectrum[2 * i - 1];
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += rr[i];
  const double mean = sum / n;
  double total = 0.0;
  for (int i = 1; i <= n; ++i) total += (rr[i] - mean) * (rr[i] - mean);
  const double s = std::sqrt(total / static_cast<double>(n - 1));
  // Target deviation in seconds over the measured one: hrstd 1 at 60 beats per minute gives 60 /
  // 3600, about 0.0167 s. The mean is added after this scaling, otherwise it would be scaled too.
  const double ratio = ((p.hrstd * 60.0) / (p.hrmean * p.hrmean)) / s;
  for (int i = 1; i <= n; ++i) rr[i] *= ratio;
  for (int i = 1; i <= n; ++i) rr[i] += 60.0 / p.hrmean;
  return rr;
}

// Spreads the beats over the integration steps and returns the number of steps. Time grows by the
// value at the last place of the previous beat, while the new beat holds the value at its own
// first place: if the first beat ends at 256, t grows by rr[256] and the places from 257 on hold
// rr[257].
int plain_rrpc(run_state& run, const std::vector<double>& rr, int n) {
  run.rrpc.assign(2 * n + 1, 0.0);
  double t = 0.0;
  int i = 1, j = 1;
  do {
    t += rr[j];
    // Rounds the running total and not the single beat, so rounding errors do not add up.
    j = static_cast<int>(std::rint(t / run.h));
    for (int k = i; k <= j; ++k) run.rrpc[k] = rr[i];
    i = j + 1;
  } while (j < n);
  return j;
}

void deriv(const run_state& run, double t, const double* s, double* d) {
  const double x = s[1], y = s[2], z = s[3];
  const int k = static_cast<int>(std::floor(t / run.h));
  const double w = two_pi / run.rrpc[k + 1];
  // Positive inside the unit circle and negative outside, which pulls the point back to radius 1
  // while w turns it once per RR interval.
  const double a = 1.0 - std::sqrt(x * x + y * y);
  d[1] = a * x - w * y;
  d[2] = a * y + w * x;
  const double theta = std::atan2(y, x);
  double dz = 0.0;
  for (int i = 1; i <= 5; ++i) {
    // fmod keeps the sign of its first argument and does not wrap to the nearest turn: theta 3
    // against -1.047 stays 4.047 and does not become -2.236.
    const double delta = std::fmod(theta - run.ti[i], two_pi);
    dz = dz - std::exp((delta * delta * (-0.5)) / (run.bi[i] * run.bi[i])) * (delta * run.ai[i]);
  }
  d[3] = dz - (std::sin((run.p.fhi * two_pi) * t) * (-0.005) + z);
}

void rk4_step(const run_state& run, double* s, double t) {
  double d1[4], d2[4], d3[4], p[4];
  const double h = run.h;
  deriv(run, t, s, d1);
  const double half = h * 0.5, sixth = h / 6.0, tm = t + half;
  for (int i = 1; i <= 3; ++i) p[i] = s[i] + half * d1[i];
  deriv(run, tm, p, d2);
  for (int i = 1; i <= 3; ++i) p[i] = s[i] + half * d2[i];
  deriv(run, tm, p, d3);
  for (int i = 1; i <= 3; ++i) p[i] = s[i] + h * d3[i];
  // Must come before the next call, which reuses d2 for the fourth slope and overwrites the
  // second.
  for (int i = 1; i <= 3; ++i) d3[i] = d3[i] + d2[i];
  deriv(run, t + h, p, d2);
  for (int i = 1; i <= 3; ++i) s[i] = s[i] + sixth * ((d1[i] + d2[i]) + 2.0 * d3[i]);
}

}  // namespace

// In-place transform of n complex values at places 1 to 2n, real part first, with n a power of
// two. The result is not divided by n; plain_rr does that.
void plain_fft(double* data, int n) {
  const int len = 2 * n;
  int j = 1;
  for (int i = 1; i < len; i += 2) {
    if (j > i) {
      std::swap(data[j], data[i]);
      std::swap(data[j + 1], data[i + 1]);
    }
    int m = len / 2;
    // Counts j in bit-reversed order: for n = 4 it runs 1, 5, 3, 7. Swapping only when j > i moves
    // each pair once.
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  for (int half = 2; len > half; half *= 2) {
    // This literal is a slightly different double from two_pi, so replacing it would change the
    // result bits.
    const double theta = -6.28318530717959 / half;
    const double sa = std::sin(0.5 * theta);
    const double beta = -2.0 * sa * sa, gamma = std::sin(theta);
    double u = 1.0, v = 0.0;
    for (int r = 1; r < half; r += 2) {
      for (int i = r; i <= len; i += 2 * half) {
        const int k = i + half;
        const double tr = u * data[k] - v * data[k + 1];
        const double ti = u * data[k + 1] + v * data[k];
        data[k] = data[i] - tr;
        data[k + 1] = data[i + 1] - ti;
        data[i] = data[i] + tr;
        data[i + 1] = data[i + 1] + ti;
      }
      // The line for v needs u from before this update.
      const double u_old = u;
      u = (u * beta - v * gamma) + u;
      v = (v * beta + u_old * gamma) + v;
    }
  }
}

plain_run run_plain_synthesis(ecg_gen& g) {
  const ecg_params& p = g.params;
  run_state run{p, g.rseed, g.gen, 1.0 / p.sf, {}, {}, {}, {}};
  const double ti[6] = {0, -1.0471975511965976, -0.2617993877991494,
                        0, 0.2617993877991494,  1.5707963267948966};
  const double ai[6] = {0, 1.2, -5.0, 30.0, -7.5, 0.75};
  const double bi[6] = {0, 0.25, 0.1, 0.1, 0.1, 0.4};
  // Both factors are 1 at 60 beats per minute. At 15, f is 0.5, so the event widths halve, while
  // the first angle shrinks only by gq, about 0.707.
  const double f = std::sqrt(p.hrmean / 60.0), gq = std::sqrt(f);
  for (int i = 1; i <= 5; ++i) {
    run.ti[i] = ti[i];
    run.ai[i] = ai[i];
    run.bi[i] = bi[i] * f;
  }
  run.ti[1] *= gq;
  run.ti[2] *= f;
  run.ti[4] *= f;
  // Must precede plain_rr, which makes the first draws; a positive seed gives a negative word,
  // which restarts the stream.
  g.rseed = -static_cast<std::int64_t>(p.seed);

  const double x = static_cast<double>(p.N) * (60.0 / p.hrmean) * static_cast<double>(p.sf);
  // At 120 beats per minute x is 256 * 0.5 * 256 = 32768, so n is 2^15. Just above a power of two
  // the quotient can still round to the whole number, so an exact integer method could give
  // another length.
  const int n = static_cast<int>(std::exp2(std::ceil(std::log10(x) / 0.3010299956639812)));
  const std::vector<double> rr = plain_rr(run, n);
  const int nsteps = plain_rrpc(run, rr, n);

  plain_run out;
  out.rr.assign(rr.begin() + 1, rr.end());
  out.rrpc.assign(run.rrpc.begin() + 1, run.rrpc.begin() + nsteps + 1);
  double s[4] = {0.0, p.xinitial, p.yinitial, p.zinitial};
  double t = 0.0;
  std::vector<double> phase;
  for (int k = 1; k <= nsteps; ++k) {
    out.z.push_back(s[3]);
    phase.push_back(std::atan2(s[2], s[1]));
    if (k < nsteps) rk4_step(run, s, t);  // the last step's state is never recorded
    t = t + run.h;
  }
  // Cut to a whole number, so sfecg must not exceed sf: a step of 0 would keep the loop below from
  // advancing.
  const int decim = static_cast<int>(static_cast<double>(p.sf) / static_cast<double>(p.sfecg));
  for (int k = 0; k < nsteps; k += decim) {
    out.signal.push_back(out.z[k]);
    out.theta.push_back(phase[k]);
    out.rr_in_force.push_back(out.rrpc[k]);
  }
  for (int i = 1; i <= 5; ++i) out.event_angle.push_back(run.ti[i]);
  double zmin = out.signal[0], zmax = out.signal[0];
  for (double v : out.signal) {
    if (v < zmin) {
      zmin = v;
    } else if (v > zmax) {
      zmax = v;
    }
  }
  // The extremes come from the decimated samples, before noise, so noise can push the output
  // outside -0.4 to 1.2.
  for (double& v : out.signal) v = ((v - zmin) * 1.6) / (zmax - zmin) + (-0.4);
  for (double& v : out.signal) {
    // Drawn even when Anoise is 0, so that rseed_after does not depend on the amplitude.
    const double u = ran1(g.rseed, g.gen);
    v = ((u + u) - 1.0) * p.Anoise + v;
  }
  out.rseed_after = g.rseed;
  return out;
}

}  // namespace dalvo::test
