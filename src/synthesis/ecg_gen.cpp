// The synthesis engine's entry points: parameter setting, vector allocation
// and the order of the stages of one run.
#include "synthesis/ecg_gen.h"

#include <cmath>

#include "common/fatal_check.h"
#include "common/system_calls.h"
#include "synthesis/output_conditioning.h"
#include "synthesis/rr_series.h"
#include "synthesis/synthesis_probe.h"
#include "synthesis/waveform_model.h"

namespace dalvo {
namespace {

void report(const stage_probe* probe, synthesis_stage stage, const double* v, int n) {
  if (probe != nullptr && *probe) (*probe)(stage, std::span<const double>(v + 1, n));
}

// Integrates as integrate_model does and turns the positions of the steps
// that become samples (1, 1 + decim, ...) into phases, with the RR interval
// in force at each. The position vectors become the truth's, so no more
// memory is held than two doubles a step.
void integrate_with_truth(const synthesis_run& run, double* z, int decim, sample_truth& truth) {
  std::vector<double> x(static_cast<std::size_t>(run.nsteps) + 1);
  std::vector<double> y(static_cast<std::size_t>(run.nsteps) + 1);
  integrate_model(run, z, x.data(), y.data());
  std::size_t n = 0;
  for (int k = 1; k <= run.nsteps; k += decim, ++n) {
    x[n] = std::atan2(y[k], x[k]);
    y[n] = run.rrpc[k];
  }
  x.resize(n);
  y.resize(n);
  truth.theta = std::move(x);
  truth.rr = std::move(y);
  for (int i = 0; i < 5; ++i) truth.event_angle[i] = run.ti[i + 1];
}

}  // namespace

vect allocate_vect(int n) {
  const std::size_t bytes = (static_cast<std::size_t>(n) + 1) * sizeof(double);
  auto* p = static_cast<double*>(os().allocate(bytes));
  fatal_check(p != nullptr, fatal_sites::synthesis_memory);
  return vect(p);
}

vect zeroed_vect(int n) {
  const std::size_t places = static_cast<std::size_t>(n) + 1;
  auto* p = static_cast<double*>(os().allocate_zeroed(places, sizeof(double)));
  fatal_check(p != nullptr, fatal_sites::synthesis_memory);
  return vect(p);
}

vect shrink_vect(vect v, int n) {
  void* p = std::realloc(v.get(), (static_cast<std::size_t>(n) + 1) * sizeof(double));
  if (p == nullptr) return v;
  (void)v.release();
  return vect(static_cast<double*>(p));
}

bool ecg_set_param(ecg_gen& g, const rate_settings& s) {
  if (!hrmean_range.contains(s.hr) || !flo_range.contains(s.lf) || !fhi_range.contains(s.hf) ||
      !lfhfratio_range.contains(s.ratio)) {
    return false;
  }
  g.params.hrmean = s.hr;
  g.params.flo = s.lf;
  g.params.fhi = s.hf;
  g.params.lfhfratio = s.ratio;
  return true;
}

ecg_signal run_synthesis(ecg_gen& g, const stage_probe* probe, sample_truth* truth,
                         sample_observer* observer) {
  const ecg_params& p = g.params;
  const int decim = static_cast<int>(static_cast<double>(p.sf) / static_cast<double>(p.sfecg));
  fatal_check(decim != 0, fatal_sites::sampling_rates);

  synthesis_run run(p, g.rseed, g.gen);
  prepare_event_tables(run);
  run.h = 1.0 / p.sf;
  g.rseed = -static_cast<std::int64_t>(p.seed);

  run.rrlen = rr_length(p);
  make_rr_series(run);
  report(probe, synthesis_stage::rr, run.rr.get(), run.rrlen);
  run.nsteps = make_rrpc(run);
  report(probe, synthesis_stage::rrpc, run.rrpc.get(), run.nsteps);
  run.rr.reset();

  vect z = allocate_vect(run.nsteps);
  if (truth != nullptr) {
    integrate_with_truth(run, z.get(), decim, *truth);
  } else if (observer != nullptr) {
    integrate_model(run, z.get(), decim, *observer);
  } else {
    integrate_model(run, z.get());
  }
  report(probe, synthesis_stage::z, z.get(), run.nsteps);
  run.rrpc.reset();

  // The result takes the z record's place: downsampling works in place.
  ecg_signal out;
  out.nsamples = condition_output(run, z.get(), decim, z.get());
  out.samples = std::move(z);
  out.interval = 1.0 / p.sfecg;
  return out;
}

ecg_signal generate_signal(ecg_gen& g) { return run_synthesis(g, nullptr); }

ecg_signal generate_signal(ecg_gen& g, sample_truth& truth) {
  return run_synthesis(g, nullptr, &truth);
}

ecg_signal generate_signal(ecg_gen& g, sample_observer& observer) {
  return run_synthesis(g, nullptr, nullptr, &observer);
}

}  // namespace dalvo
