// The RR-interval series: spectrum, random phases, transform, rescaling, and
// the piecewise-constant expansion to the integration rate.
#include "synthesis/rr_series.h"

#include <cmath>

#include "common/fatal_check.h"
#include "synthesis/fft_complex.h"
#include "synthesis/ran1.h"

namespace dalvo {

int rr_length(const ecg_params& p) {
  const double x = static_cast<double>(p.N) * (60.0 / p.hrmean) * static_cast<double>(p.sf);
  return static_cast<int>(std::exp2(std::ceil(std::log10(x) / 0.3010299956639812)));
}

double stdev(const double* x, int n) {
  fatal_check(n >= 2, fatal_sites::rr_series_too_short);
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += x[i];
  const double mean = sum / n;
  double total = 0.0;
  for (int i = 1; i <= n; ++i) total += (x[i] - mean) * (x[i] - mean);
  return std::sqrt(total / static_cast<double>(n - 1));
}

namespace {

// One half of the two-band power spectrum, at angular frequency w.
// Most lines lie many band widths away from both centres, where the
// exponential's argument is below -746 and its value exactly +0; the term is
// then +0 too (+0 times a finite non-negative weight, or +0 over a positive
// root), and adding it changes nothing. Skipping exp there is exact.
class band {
 public:
  band(double centre, double width, double weight)
      : centre_(centre),
        width_(width),
        weight_(weight),
        norm_(std::sqrt((two_pi * width) * width)),
        // |d| beyond this makes d d / ((2c) c) exceed 747 even after its
        // roundings: the argument is then surely below -746.
        zero_beyond_(std::sqrt(747.0 * ((2.0 * width) * width)) * (1.0 + 1e-9)) {}

  // The HF band has weight 1.0, and x * 1.0 is x: one formula serves both.
  double term(double w) const {
    const double d = w - centre_;
    if (std::fabs(d) > zero_beyond_) return 0.0;  // spares the division too
    const double arg = -d * d / ((2.0 * width_) * width_);
    if (arg < -746.0) return 0.0;
    return (std::exp(arg) * weight_) / norm_;
  }

 private:
  double centre_, width_, weight_, norm_, zero_beyond_;
};

}  // namespace

void make_rr_series(synthesis_run& run) {
  const ecg_params& p = run.p;
  const int n = run.rrlen;
  // The deviation needs two values; check before any work, not after it.
  fatal_check(n >= 2, fatal_sites::rr_series_too_short);
  // The spectrum is stored straight at the places the transform's first
  // pass would move it to, so that pass is not needed. Lines that stay
  // exactly zero are not written at all (see band::term).
  vect spectrum = zeroed_vect(2 * n);
  const double df = static_cast<double>(p.sf) / static_cast<double>(n);
  const double c1 = two_pi * p.flostd;
  const double c2 = two_pi * p.fhistd;
  const band lf(two_pi * p.flo, c1, p.lfhfratio);
  const band hf(two_pi * p.fhi, c2, 1.0);
  const double half_rate = static_cast<double>(p.sf) / 2.0;

  // Amplitude of lines 1..n/2 (only this half is ever used: the upper half
  // mirrors it). Zero lines get a +0 amplitude and no root.
  auto amplitude = [&](int i) {
    const double w = static_cast<double>(i - 1) * 2.0 * 3.141592653589793 * df;
    const double power = hf.term(w) + lf.term(w);
    return power == 0.0 ? 0.0 : std::sqrt(power) * half_rate;
  };
  // Line q (1..n) with amplitude a and phase ph, at its bit-reversed place.
  // A zero amplitude leaves the zero already there: cos(ph) * 0 is a zero of
  // some sign, and a zero's sign never reaches the real part of the series
  // (in sums and products a zero operand either leaves the other operand or
  // gives a zero), nor rr after the mean is added.
  auto store = [&](int q, double a, double ph) {
    if (a == 0.0) return;
    const int at = 2 * bit_reversed_index(q - 1, n) + 1;
    spectrum[at] = std::cos(ph) * a;
    spectrum[at + 1] = std::sin(ph) * a;
  };

  // Line 1 (phase 0), lines i + 1 and n - i + 1 from draw i, line n/2 + 1
  // (phase 0). Draws are taken in order; once no later line can be nonzero
  // and nothing after this run reads the stream, the rest are skipped.
  double a_prev = amplitude(1);
  store(1, a_prev, 0.0);
  const bool tail_unobserved = stream_tail_is_unobserved(p);
  int last_nonzero = n / 2;
  if (tail_unobserved) {
    while (last_nonzero > 0 && amplitude(last_nonzero) == 0.0) --last_nonzero;
  }
  if (n >= 4) {
    for (int i = 1; i <= n / 2 - 1; ++i) {
      if (tail_unobserved && i > last_nonzero) break;
      const double phase = two_pi * ran1(run.rseed, run.gen);
      const double a_next = amplitude(i + 1);
      store(i + 1, a_next, phase);
      store(n - i + 1, a_prev, -phase);
      a_prev = a_next;
    }
  }
  store(n / 2 + 1, amplitude(n / 2), 0.0);
  // The series takes the spectrum's place: the transform leaves it in the
  // first n places, and the rest is given back (the largest run holds 8 MiB
  // here instead of 12).
  fft_real_part_in_place(spectrum.get(), n, 1.0 / n);
  run.rr = shrink_vect(std::move(spectrum), n);
  double* rr = run.rr.get();

  const double s = stdev(rr, n);
  const double mean = 60.0 / p.hrmean;
  const double dev = (p.hrstd * 60.0) / (p.hrmean * p.hrmean);
  const double ratio = dev / s;
  for (int i = 1; i <= n; ++i) rr[i] = rr[i] * ratio + mean;
}

int make_rrpc(synthesis_run& run) {
  const int n = run.rrlen;
  run.rrpc = allocate_vect(2 * n);
  const double* rr = run.rr.get();
  double* rrpc = run.rrpc.get();
  double t = 0.0;
  int i = 1;
  int j = 1;
  do {
    t += rr[j];
    const double step = std::rint(t / run.h);
    fatal_check(step >= 1.0 && step <= 2.0 * n - 1.0, fatal_sites::rr_series_overrun);
    j = static_cast<int>(step);
    for (int k = i; k <= j; ++k) rrpc[k] = rr[i];
    i = j + 1;
  } while (j < n);
  return j;
}

}  // namespace dalvo
