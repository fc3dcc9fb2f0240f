// How long one run takes, by heart rate, and how much of that the maths
// library alone needs.
//
// BM_GenerateSignal times generate_signal at the service's parameters with
// hrmean set. BM_UnavoidableMathCalls makes, for the same heart rate, the
// calls an exact run cannot skip: per integration step four atan2 and four
// square roots (one per model evaluation), two baseline sines (the midpoint
// evaluations share one, and the end of a step is the start of the next),
// every event exponential whose argument is above the underflow limit, and in
// the spectrum the exponentials, square roots, cosines and sines of the lines
// that are not exactly zero. The trajectory is idealised (one even turn per
// mean beat), which gives the same call counts and argument ranges as a run.
// The ratio of the two is the run's overhead beyond its libm floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synthesis/ecg_gen.h"
#include "synthesis/rr_series.h"
#include "synthesis/waveform_model.h"

namespace dalvo {
namespace {

constexpr double exp_underflow_limit = -746.0;

void BM_GenerateSignal(benchmark::State& state) {
  ecg_gen g;
  g.params.hrmean = static_cast<double>(state.range(0));
  for (auto _ : state) {
    ecg_signal s = generate_signal(g);
    benchmark::DoNotOptimize(s.samples.get());
  }
}

struct model_evaluation {
  double x, y;
  std::vector<double> exp_args;
};

struct math_workload {
  int nsteps = 0;
  double h = 0, baseline_w = 0;
  std::vector<model_evaluation> beat;  // four evaluations per step of one mean beat
  std::vector<double> spectrum_exp_args;
  int nonzero_lines = 0;
};

math_workload workload_for(double hrmean) {
  ecg_params p;
  p.hrmean = hrmean;
  std::int64_t seed = 0;
  ran1_state table;
  synthesis_run run(p, seed, table);
  prepare_event_tables(run);
  math_workload w;
  const int rrlen = rr_length(p);
  const int steps_per_beat = static_cast<int>(std::lround(p.sf * 60.0 / hrmean));
  w.nsteps = rrlen + steps_per_beat / 2;
  w.h = 1.0 / p.sf;
  w.baseline_w = p.fhi * two_pi;
  for (int s = 0; s < steps_per_beat; ++s) {
    for (double frac : {0.0, 0.5, 0.5, 1.0}) {
      const double phase = two_pi * (s + frac) / steps_per_beat;
      model_evaluation e{std::cos(phase), std::sin(phase), {}};
      const double theta = std::atan2(e.y, e.x);
      for (int i = 1; i <= 5; ++i) {
        const double d = theta - run.ti[i];
        const double arg = (d * d * (-0.5)) / (run.bi[i] * run.bi[i]);
        if (arg >= exp_underflow_limit) e.exp_args.push_back(arg);
      }
      w.beat.push_back(std::move(e));
    }
  }
  const double df = static_cast<double>(p.sf) / rrlen;
  for (int i = 1; i <= rrlen / 2; ++i) {
    const double om = static_cast<double>(i - 1) * 2.0 * 3.141592653589793 * df;
    bool nonzero = false;
    for (auto [centre, width] : {std::pair{p.flo, p.flostd}, std::pair{p.fhi, p.fhistd}}) {
      const double d = om - two_pi * centre;
      const double c = two_pi * width;
      const double arg = -d * d / ((2.0 * c) * c);
      if (arg >= exp_underflow_limit) {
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
      const double phase = 1e-3 * i;
      sink += std::sqrt(phase) + std::cos(phase) + std::sin(phase) + std::cos(-phase) +
              std::sin(-phase);
    }
    double t = 0.0;
    std::size_t at = 0;
    for (int k = 0; k < w.nsteps; ++k) {
      for (int e = 0; e < 4; ++e, ++at) {
        if (at == w.beat.size()) at = 0;
        const model_evaluation& m = w.beat[at];
        sink += std::atan2(m.y, m.x) + std::sqrt(m.x * m.x + m.y * m.y);
        for (double a : m.exp_args) sink += std::exp(a);
      }
      sink += std::sin(w.baseline_w * t) + std::sin(w.baseline_w * (t + 0.5 * w.h));
      t += w.h;
    }
    benchmark::DoNotOptimize(sink);
  }
}

// With repetitions, the minimum is reported beside the median: on a shared
// machine it is the figure least disturbed by other work.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define DALVO_HEART_RATES Arg(10)->Arg(15)->Arg(30)->Arg(60)->Arg(120)->Arg(200)
BENCHMARK(BM_GenerateSignal)
    ->DALVO_HEART_RATES->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_UnavoidableMathCalls)
    ->DALVO_HEART_RATES->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);

}  // namespace
}  // namespace dalvo
