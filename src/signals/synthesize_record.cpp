// One run of the engine per try, its fiducials found as it integrates, and
// the cut to the record's length.
#include "signals/synthesize_record.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "signals/fiducial_tracker.h"
#include "signals/heart_stream.h"
#include "signals/rhythm_record.h"
#include "synthesis/waveform_model.h"

namespace dalvo {
namespace {

// One whole run and, when asked, its fiducials; `beat_starts[b]` is the
// sample where beat b starts (beat 0 at sample 0), and `r_rr[j]` the RR
// interval in force at the j-th R fiducial.
struct whole_run {
  ecg_signal signal;
  std::vector<fiducial> fiducials;
  std::vector<std::uint64_t> beat_starts;
  std::vector<double> r_rr;
};

// Finds the fiducials while the engine integrates, keeping only what the
// record needs of each sample.
class truth_finder final : public sample_observer {
 public:
  truth_finder(const beat_events& events, whole_run& run) : tracker_(events), run_(run) {
    run_.beat_starts.push_back(0);
  }

  void take_sample(double x, double y, double rr) override {
    const std::size_t first = run_.fiducials.size();
    if (tracker_.add_point(x, y, run_.fiducials)) note_what_the_step_completed(first, rr);
    last_rr_ = rr;
  }

 private:
  void note_what_the_step_completed(std::size_t first, double rr) {
    const std::int64_t k = tracker_.samples() - 1;
    for (std::size_t i = first; i < run_.fiducials.size(); ++i) {
      const fiducial& f = run_.fiducials[i];
      if (f.kind == wave::r) run_.r_rr.push_back(f.sample == k ? rr : last_rr_);
    }
    if (tracker_.beat() + 1 > static_cast<std::int64_t>(run_.beat_starts.size())) {
      run_.beat_starts.push_back(static_cast<std::uint64_t>(k));
    }
  }

  fiducial_tracker tracker_;
  whole_run& run_;
  double last_rr_ = 0.0;
};

whole_run run_engine(const ecg_params& params, bool with_truth) {
  ecg_gen g;
  g.params = params;
  whole_run out;
  if (!with_truth) {
    out.signal = generate_signal(g);
    return out;
  }
  beat_events events;
  const std::array<double, 6> angle = event_angles(params.hrmean);
  for (int i = 0; i < wave_count; ++i) events.angle[i] = angle[i + 1];
  truth_finder finder(events, out);
  out.signal = generate_signal(g, finder);
  return out;
}

// The samples the record holds out of this run, or nothing when the run is
// too short for the length asked for.
std::optional<std::uint64_t> record_length(const synth_settings& s, const whole_run& run) {
  if (s.beats) {
    const auto next_beat = static_cast<std::size_t>(*s.beats) + 1;
    if (run.beat_starts.size() <= next_beat) return std::nullopt;
    return run.beat_starts[next_beat];
  }
  if (s.duration) {
    const auto n =
        static_cast<std::uint64_t>(std::round(*s.duration * static_cast<double>(s.rate)));
    if (n > run.signal.nsamples) return std::nullopt;
    return n;
  }
  return run.signal.nsamples;
}

std::vector<rr_row> model_rr_rows(const whole_run& run, double rate) {
  std::vector<rr_row> rows;
  std::size_t r_seen = 0;
  for (const fiducial& f : run.fiducials) {
    if (f.kind != wave::r) continue;
    rows.push_back({f.beat, f.sample, static_cast<double>(f.sample) / rate, run.r_rr[r_seen++]});
  }
  return rows;
}

// The labelled noise goes onto the record once its length is known: with
// amplitudes its first N samples are those of any longer record, and an SNR
// is met on the very samples the record holds.
void add_labelled_noise(const synth_settings& settings, synth_record& record) {
  if (!settings.labelled_noise.any()) return;
  const std::span<double> samples = record.frames.values();
  record.clean.assign(samples.begin(), samples.end());
  try {
    record.noise = make_record_noise(settings.labelled_noise, record.clean, record.rate);
  } catch (const noise_error& e) {
    throw std::invalid_argument(e.what());
  }
  add_noise(record.noise.noise, samples);
}

std::string too_long_message(const synth_settings& s) {
  const std::string length = s.beats ? "beats " + std::to_string(*s.beats)
                                     : "duration " + shortest_number_text(*s.duration);
  return length + " at rate " + std::to_string(s.rate) + " and hr " + shortest_number_text(s.hr) +
         " need a series longer than 2^22 samples";
}

// The rhythm model's record.
synth_record rhythm_model_record(const synth_settings& settings) {
  rhythm_record made = make_rhythm_record(settings);
  synth_record out;
  out.rate = static_cast<double>(settings.rate);
  out.series_beats = settings.series_beats;
  out.frames.append(made.samples);
  out.fiducials = std::move(made.fiducials);
  out.rr = std::move(made.rr);
  out.rhythm = std::move(made.rhythm);
  out.description = describe_settings(settings);
  return out;
}

// The heart's record; its frames move into the record as they are.
synth_record heart_model_record(const synth_settings& settings) {
  heart_record made = make_heart_record(settings);
  synth_record out;
  out.leads = std::move(made.leads);
  out.rate = static_cast<double>(settings.rate);
  out.series_beats = settings.series_beats;
  out.frames.append(made.frames);
  out.fiducials = std::move(made.fiducials);
  out.rr = std::move(made.rr);
  out.rhythm = std::move(made.rhythm);
  out.description = describe_settings(settings);
  return out;
}

template <class T, class Sample>
void erase_from(std::vector<T>& items, std::uint64_t count, Sample sample_of) {
  std::erase_if(
      items, [&](const T& item) { return static_cast<std::uint64_t>(sample_of(item)) >= count; });
}

}  // namespace

record_view synth_record::view() const {
  record_view v;
  v.samples = samples();
  v.rate = rate;
  v.fiducials = fiducials;
  v.rhythm = rhythm;
  v.description = description;
  v.leads = leads;
  v.start = start;
  return v;
}

void synth_record::keep_first(std::uint64_t count) {
  if (count >= length()) return;
  frames.keep_first(static_cast<std::size_t>(count) * lead_count());
  erase_from(fiducials, count, [](const fiducial& f) { return f.sample; });
  erase_from(rr, count, [](const rr_row& r) { return r.r_sample; });
  erase_from(rhythm, count, [](const rhythm_change& c) { return c.sample; });
  if (clean.size() > count) clean.resize(static_cast<std::size_t>(count));
  for (std::vector<double>& part : noise.noise.parts) {
    if (part.size() > count) part.resize(static_cast<std::size_t>(count));
  }
}

synth_record synthesize_record(const synth_settings& settings, ground_truth truth) {
  if (auto why = check_settings(settings)) throw std::invalid_argument(*why);
  if (settings.heart.in_use()) return heart_model_record(settings);
  if (uses_rhythm_model(settings)) {
    synth_record out = rhythm_model_record(settings);
    add_labelled_noise(settings, out);
    return out;
  }
  const bool with_truth = truth == ground_truth::compute || settings.beats.has_value();
  synth_settings whole = settings;
  for (;;) {
    whole_run run = run_engine(engine_params(whole), with_truth);
    // The noise comes after the cut (add_labelled_noise).
    if (const auto length = record_length(settings, run)) {
      synth_record out;
      out.rate = static_cast<double>(settings.rate);
      out.series_beats = whole.series_beats;
      out.rr = model_rr_rows(run, out.rate);
      out.fiducials = std::move(run.fiducials);
      out.frames = frame_buffer(std::move(run.signal));
      out.description = describe_settings(whole);
      out.keep_first(*length);
      add_labelled_noise(settings, out);
      return out;
    }
    whole.series_beats *= 2;
    if (!series_fits(engine_params(whole))) throw std::invalid_argument(too_long_message(settings));
  }
}

}  // namespace dalvo
