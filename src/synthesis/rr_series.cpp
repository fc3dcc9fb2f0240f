// The RR-interval series: spectrum, random phases, transform, rescaling, and
// the piecewise-constant expansion to the integration rate.
#include "synthesis/rr_series.h"

#include <cmath>

#include "common/my_assert.h"
#include "synthesis/fft_complex.h"
#include "synthesis/ran1.h"

namespace dalvo {

int rr_length(const ecg_params& p) {
  const double x = static_cast<double>(p.N) * (60.0 / p.hrmean) * static_cast<double>(p.sf);
  return static_cast<int>(std::exp2(std::ceil(std::log10(x) / 0.3010299956639812)));
}

double stdev(const double* x, int n) {
  my_assert(n >= 2, "stdev", 104, ecg_gen_module);
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += x[i];
  const double mean = sum / n;
  double total = 0.0;
  for (int i = 1; i <= n; ++i) total += (x[i] - mean) * (x[i] - mean);
  return std::sqrt(total / static_cast<double>(n - 1));
}

void make_rr_series(synthesis_run& run) {
  const ecg_params& p = run.p;
  const int n = run.rrlen;
  double* rr = run.rr.get();
  vect w = mallocVect(n);
  vect sw = mallocVect(n);
  vect amp = mallocVect(n);
  vect ph0 = mallocVect(n / 2 - 1);
  vect ph = mallocVect(n);
  vect spec = mallocVect(2 * n);

  const double df = static_cast<double>(p.sf) / static_cast<double>(n);
  for (int i = 1; i <= n; ++i) w[i] = static_cast<double>(i - 1) * 2.0 * 3.141592653589793 * df;
  const double w1 = two_pi * p.flo;
  const double w2 = two_pi * p.fhi;
  const double c1 = two_pi * p.flostd;
  const double c2 = two_pi * p.fhistd;
  const double sig1 = p.lfhfratio;
  for (int i = 1; i <= n; ++i) {
    const double dw1 = w[i] - w1;
    const double dw2 = w[i] - w2;
    const double lf = (std::exp(-dw1 * dw1 / ((2.0 * c1) * c1)) * sig1) / std::sqrt((two_pi * c1) * c1);
    const double hf = std::exp(-dw2 * dw2 / ((2.0 * c2) * c2)) / std::sqrt((two_pi * c2) * c2);
    sw[i] = hf + lf;
  }
  const double half_rate = static_cast<double>(p.sf) / 2.0;
  for (int i = 1; i <= n / 2; ++i) amp[i] = std::sqrt(sw[i]) * half_rate;
  for (int i = n / 2 + 1; i <= n; ++i) amp[i] = std::sqrt(sw[n - i + 1]) * half_rate;

  if (n >= 4) {
    for (int i = 1; i <= n / 2 - 1; ++i) {
      const double r = ran1(run.rseed, run.gen);
      ph0[i] = two_pi * r;
    }
    ph[1] = 0.0;
    for (int i = 1; i <= n / 2 - 1; ++i) ph[i + 1] = ph0[i];
    ph[n / 2 + 1] = 0.0;
    for (int i = 1; i <= n / 2 - 1; ++i) ph[n - i + 1] = -ph0[i];
  } else {
    ph[1] = 0.0;
    ph[n / 2 + 1] = 0.0;
  }

  for (int i = 1; i <= n; ++i) {
    spec[2 * i - 1] = std::cos(ph[i]) * amp[i];
    spec[2 * i] = std::sin(ph[i]) * amp[i];
  }
  fft_complex(spec.get(), n);
  const double inv = 1.0 / n;
  for (int i = 1; i <= n; ++i) rr[i] = inv * spec[2 * i - 1];

  const double s = stdev(rr, n);
  const double mean = 60.0 / p.hrmean;
  const double dev = (p.hrstd * 60.0) / (p.hrmean * p.hrmean);
  const double ratio = dev / s;
  for (int i = 1; i <= n; ++i) rr[i] *= ratio;
  for (int i = 1; i <= n; ++i) rr[i] += mean;
}

int make_rrpc(synthesis_run& run) {
  const int n = run.rrlen;
  run.rrpc = mallocVect(2 * n);
  const double* rr = run.rr.get();
  double* rrpc = run.rrpc.get();
  double t = 0.0;
  int i = 1;
  int j = 1;
  do {
    t += rr[j];
    const double step = std::rint(t / run.h);
    my_assert(step >= 1.0 && step <= 2.0 * n - 1.0, "make_rrpc", 188, ecg_gen_module);
    j = static_cast<int>(step);
    for (int k = i; k <= j; ++k) rrpc[k] = rr[i];
    i = j + 1;
  } while (j < n);
  return j;
}

}  // namespace dalvo
