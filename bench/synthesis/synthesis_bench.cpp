// How long one run takes, by heart rate, and how much of that the maths
// library alone needs.
//
// BM_GenerateSignal times generate_signal at the service's parameters with
// hrmean set; BM_GenerateSignalWithPhases the same run recording the phase of
// every sample (the reference the tests check fiducials against), and
// BM_SynthesizeRecordWithFiducials a whole record with its fiducials, found
// during the integration (the cost of ground truth). BM_UnavoidableMathCalls makes, for
// the same heart rate, only the C-library calls an exact run cannot skip, with the arguments a real
// run passes (recorded once, before timing): per model evaluation one atan2 and one square root,
// per integration step two baseline sines (the midpoint evaluations share one; the end of a step is
// the start of the next), the event exponentials that matter (those whose term is at least 2^-60 of
// the largest of the terms and the baseline, an engine-independent and slightly generous reading),
// and in the spectrum the exponentials, roots, cosines and sines of the lines that are not exactly
// zero. The ratio of the two is the run's cost beyond its libm floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "signals/synthesize_record.h"
#include "synthesis/ecg_gen.h"
#include "synthesis/event_terms.h"
#include "synthesis/rr_series.h"
#include "synthesis/waveform_model.h"

namespace dalvo {
namespace {

void BM_GenerateSignal(benchmark::State& state) {
  ecg_gen g;
  g.params.hrmean = static_cast<double>(state.range(0));
  for (auto _ : state) {
    ecg_signal s = generate_signal(g);
    benchmark::DoNotOptimize(s.samples.get());
  }
}

// The same run recording the phase of every sample and the RR interval in
// force there: the engine's part of the cost of ground truth.
void BM_GenerateSignalWithPhases(benchmark::State& state) {
  ecg_gen g;
  g.params.hrmean = static_cast<double>(state.range(0));
  for (auto _ : state) {
    sample_truth truth;
    ecg_signal s = generate_signal(g, truth);
    benchmark::DoNotOptimize(s.samples.get());
    benchmark::DoNotOptimize(truth.theta.data());
  }
}

// A whole record with its fiducials and RR rows, against which
// BM_GenerateSignal gives the full cost of ground truth.
void BM_SynthesizeRecordWithFiducials(benchmark::State& state) {
  synth_settings settings;
  settings.hr = static_cast<double>(state.range(0));
  for (auto _ : state) {
    synth_record r = synthesize_record(settings, ground_truth::compute);
    benchmark::DoNotOptimize(r.fiducials.data());
  }
}

struct point {
  double x, y;
};

// The calls of one real run at this heart rate.
struct math_workload {
  int nsteps = 0;
  double h = 0, baseline_w = 0;
  std::vector<point> evaluations;  // four per step
  std::vector<double> event_exp_args;
  std::vector<double> spectrum_exp_args;
  int nonzero_lines = 0;
};

// Integrates the model as the engine does (classical Runge-Kutta, the same
// right-hand side) and notes the arguments of the calls it makes.
math_workload workload_for(double hrmean) {
  ecg_params p;
  p.hrmean = hrmean;
  std::int64_t seed = -p.seed;
  ran1_state table;
  synthesis_run run(p, seed, table);
  prepare_event_tables(run);
  run.h = 1.0 / p.sf;
  run.rrlen = rr_length(p);
  make_rr_series(run);
  run.nsteps = make_rrpc(run);

  math_workload w;
  w.nsteps = run.nsteps;
  w.h = run.h;
  w.baseline_w = p.fhi * two_pi;
  const event_terms events(run);
  struct state {
    double x, y, z;
  };
  auto note_exponentials_that_matter = [&](double theta, double c) {
    double arg[6], term[6], largest = std::fabs(c);
    for (int i = 1; i <= 5; ++i) {
      const double d = theta - run.ti[i];
      arg[i] = (d * d * (-0.5)) / (run.bi[i] * run.bi[i]);
      term[i] = std::fabs(std::exp(arg[i]) * (d * run.ai[i]));
      largest = std::max(largest, term[i]);
    }
    for (int i = 1; i <= 5; ++i) {
      if (term[i] >= largest * 0x1p-60) w.event_exp_args.push_back(arg[i]);
    }
  };
  auto derivative = [&](double t, const state& s, double sb) {
    w.evaluations.push_back({s.x, s.y});
    const double rr = run.rrpc[static_cast<int>(t / run.h) + 1];
    const double omega = two_pi / rr;
    const double a = 1.0 - std::sqrt(s.x * s.x + s.y * s.y);
    const double theta = std::atan2(s.y, s.x);
    note_exponentials_that_matter(theta, sb * (-0.005) + s.z);
    return state{a * s.x - omega * s.y, a * s.y + omega * s.x, events.z_derivative(theta, sb, s.z)};
  };
  const double h = run.h, half = h * 0.5, sixth = h / 6.0;
  state s{p.xinitial, p.yinitial, p.zinitial};
  double t = 0.0;
  for (int k = 1; k < run.nsteps; ++k) {
    const double tm = t + half, te = t + h;
    const double sm = std::sin(w.baseline_w * tm), se = std::sin(w.baseline_w * te);
    const state d1 = derivative(t, s, std::sin(w.baseline_w * t));
    const state d2 = derivative(tm, {s.x + half * d1.x, s.y + half * d1.y, s.z + half * d1.z}, sm);
    state d3 = derivative(tm, {s.x + half * d2.x, s.y + half * d2.y, s.z + half * d2.z}, sm);
    const state q{s.x + h * d3.x, s.y + h * d3.y, s.z + h * d3.z};
    d3 = {d3.x + d2.x, d3.y + d2.y, d3.z + d2.z};
    const state d4 = derivative(te, q, se);
    s = {s.x + sixth * ((d1.x + d4.x) + 2.0 * d3.x), s.y + sixth * ((d1.y + d4.y) + 2.0 * d3.y),
         s.z + sixth * ((d1.z + d4.z) + 2.0 * d3.z)};
    t = t + h;
  }

  const double df = static_cast<double>(p.sf) / run.rrlen;
  for (int i = 1; i <= run.rrlen / 2; ++i) {
    const double om = static_cast<double>(i - 1) * 2.0 * 3.141592653589793 * df;
    bool nonzero = false;
    for (auto [centre, width] : {std::pair{p.flo, p.flostd}, std::pair{p.fhi, p.fhistd}}) {
      const double d = om - two_pi * centre;
      const double c = two_pi * width;
      const double arg = -d * d / ((2.0 * c) * c);
      if (arg >= -746.0) {
        w.spectrum_exp_args.push_back(arg);
        nonzero = true;
      }
    }
    w.nonzero_lines += nonzero;
  }
  return w;
}

void BM_UnavoidableMathCalls(benchmark::State& state) {
  const math_workload w = workload_for(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    double sink = 0.0;
    for (double a : w.spectrum_exp_args) sink += std::exp(a);
    for (int i = 0; i < w.nonzero_lines; ++i) {
      const double phase = 1e-3 * i;  // each nonzero line: a root and, in both halves, cos and sin
      sink += std::sqrt(phase) + std::cos(phase) + std::sin(phase) + std::cos(-phase) +
              std::sin(-phase);
    }
    for (const point& e : w.evaluations)
      sink += std::atan2(e.y, e.x) + std::sqrt(e.x * e.x + e.y * e.y);
    for (double a : w.event_exp_args) sink += std::exp(a);
    for (int k = 0; k < w.nsteps; ++k) {
      const double t = k * w.h;
      sink += std::sin(w.baseline_w * (t + 0.5 * w.h)) + std::sin(w.baseline_w * (t + w.h));
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["exp_per_evaluation"] =
      static_cast<double>(w.event_exp_args.size()) / static_cast<double>(w.evaluations.size());
}

// With repetitions, the minimum is reported beside the median: on a shared
// machine it is the figure least disturbed by other work.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define DALVO_HEART_RATES Arg(10)->Arg(15)->Arg(30)->Arg(60)->Arg(120)->Arg(200)
BENCHMARK(BM_GenerateSignal)
    ->DALVO_HEART_RATES->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_GenerateSignalWithPhases)
    ->DALVO_HEART_RATES->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_SynthesizeRecordWithFiducials)
    ->DALVO_HEART_RATES->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_UnavoidableMathCalls)
    ->DALVO_HEART_RATES->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);

}  // namespace
}  // namespace dalvo
