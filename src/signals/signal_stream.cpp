// The stream: plan, model, tracker and fibrillatory waves, sample by sample.
#include "signals/signal_stream.h"

#include <algorithm>
#include <cmath>

namespace dalvo {

// Turns planned beats into output samples in mV, together with the fiducials, rhythm changes and
// RR rows they reveal. The model pulls each beat through plan_next, which keeps the last few so
// that an R found later can still be matched to its interval and rhythm. For each sample, make
// steps the model, lets the tracker look for fiducials, updates the rhythm, then scales z and adds
// fibrillatory waves and uniform noise. Labelled noise goes onto the finished block. The scale is
// measured on a separate steady model before the first sample.
z_range steady_z_range(double bpm, double fhi, int internal_rate) {
  const double rr = 60.0 / bpm;
  std::int64_t number = 0;
  rhythm_model model(internal_rate, fhi, bpm, [&] {
    planned_beat b;
    b.number = ++number;
    b.rr = rr;
    b.nominal_rr = rr;
    b.r_time = static_cast<double>(b.number) * rr;
    return b;
  });
  z_range range{model.z(), model.z()};
  bool started = false;
  // Two beats at least, and a whole period of the baseline sine.
  const auto beats = static_cast<std::int64_t>(std::ceil(std::max(2.0 * rr, 1.0 / fhi) / rr)) + 1;
  // At 60 bpm and fhi 0.25, rr is 1 s and the sine's period 4 s, so beats is 4 + 1 = 5 and the
  // loop ends when beat 6 begins.
  while (model.beat() <= beats) {
    model.step();
    // From R_1 on: the first beat still carries the start state's transient.
    if (model.step_index() >= static_cast<std::int64_t>(std::ceil(rr * internal_rate))) {
      // The first counted step replaces the initial range, so the start state's z never widens it.
      if (!started) range = {model.z(), model.z()};
      started = true;
      range.low = std::min(range.low, model.z());
      range.high = std::max(range.high, model.z());
    }
  }
  return range;
}

signal_stream::signal_stream(const stream_settings& settings)
    : settings_(settings),
      plan_(settings.base, settings.rhythm),
      model_(settings.internal_rate, settings.fhi, plan_.rate_at(0.0),
             [this] { return plan_next(); }),
      tracker_(model_.events_of_current_beat()),
      fibrillation_(settings.rate, settings.base.seed),
      uniform_noise_(settings.base.seed, rhythm_stream::uniform_noise),
      decimation_(std::max(1, settings.internal_rate / settings.rate)) {
  const z_range range = steady_z_range(plan_.rate_at(0.0), settings.fhi, settings.internal_rate);
  z_low_ = range.low;
  // z_low maps to -0.4 mV and the top of the range to -0.4 + 1.6 = 1.2 mV.
  gain_ = 1.6 / (range.high - range.low);
  if (settings.noise.any()) noise_.emplace(noise_in_mv(settings), settings.rate);
}

noise_settings signal_stream::noise_in_mv(const stream_settings& settings) {
  noise_settings fixed = settings.noise;
  if (!fixed.snr_db) return fixed;
  stream_settings clean = settings;
  // With its noise cleared, the inner stream has no ratio to resolve, so building it does not
  // start yet another first minute.
  clean.noise = {};
  signal_stream first_minute(clean);
  stream_block block;
  first_minute.next(static_cast<std::size_t>(60 * settings.rate), block);
  const record_noise r = make_record_noise(settings.noise, block.samples, settings.rate);
  // The ratio is now expressed by the four amplitudes below.
  fixed.snr_db.reset();
  fixed.wander_mv = r.amplitude_mv[static_cast<std::size_t>(noise_component::wander)];
  fixed.mains_mv = r.amplitude_mv[static_cast<std::size_t>(noise_component::mains)];
  fixed.emg_mv = r.amplitude_mv[static_cast<std::size_t>(noise_component::emg)];
  fixed.motion_mv = r.amplitude_mv[static_cast<std::size_t>(noise_component::motion)];
  return fixed;
}

planned_beat signal_stream::plan_next() {
  planned_beat b = plan_.next();
  // interval_of and note_rhythm_at search this list by beat number, so a beat must stay in it
  // until its R has been found.
  planned_.push_back(b);
  while (planned_.size() > 8) planned_.pop_front();
  return b;
}

std::int64_t signal_stream::first_sample_of_beat(std::int64_t number) const {
  for (const auto& [beat, sample] : beat_starts_) {
    if (beat == number) return sample;
  }
  return -1;
}

double signal_stream::interval_of(std::int64_t number) const {
  for (const planned_beat& b : planned_) {
    if (b.number == number) return b.rr;
  }
  return 0.0;
}

void signal_stream::note_rhythm_at(const fiducial& r, stream_block& out) {
  // The interval that this R opens is beat r.beat + 1's.
  for (const planned_beat& b : planned_) {
    if (b.number != r.beat + 1) continue;
    if (b.rhythm != rhythm_) {
      rhythm_ = b.rhythm;
      out.rhythm.push_back({r.sample, rhythm_label(rhythm_)});
    }
    return;
  }
}

void signal_stream::next(std::size_t count, stream_block& out) { make(count, out, nullptr); }

void signal_stream::next(std::size_t count, stream_block& out, std::vector<rr_row>& rr) {
  make(count, out, &rr);
}

void signal_stream::make(std::size_t count, stream_block& out, std::vector<rr_row>* rr) {
  const std::size_t first = out.samples.size();
  out.samples.reserve(first + count);
  for (std::size_t i = 0; i < count; ++i) {
    // Sample 0 is the model's start state, taken without a step. Each later sample is decimation_
    // steps on: 512 internal steps per second at rate 256 give 2.
    if (made_ == 0) {
      // Interval 1 opens at sample 0, at R_0.
      rhythm_ = planned_.front().rhythm;
      if (settings_.rhythm.in_use()) out.rhythm.push_back({0, rhythm_label(rhythm_)});
    } else {
      for (int s = 0; s < decimation_; ++s) model_.step();
    }
    if (model_.beat() != tracked_beat_) {
      tracked_beat_ = model_.beat();
      // The events must be those of the beat theta now belongs to, so they are replaced before the
      // tracker sees this sample.
      tracker_.set_events(model_.events_of_current_beat());
    }
    const std::size_t found = out.fiducials.size();
    const std::int64_t beat_before = tracker_.beat();
    tracker_.add(model_.theta(), out.fiducials);
    if (tracker_.beat() != beat_before) {
      // made_ is still the index of the current sample here, since it is incremented only at the
      // end of the pass.
      beat_starts_.emplace_back(tracker_.beat(), made_);
      while (beat_starts_.size() > 8) beat_starts_.pop_front();
    }
    // Starts at found because out may already hold fiducials from earlier samples and blocks.
    for (std::size_t f = found; f < out.fiducials.size(); ++f) {
      const fiducial& r = out.fiducials[f];
      if (r.kind != wave::r) continue;
      note_rhythm_at(r, out);
      if (rr != nullptr) {
        rr->push_back({r.beat, r.sample, static_cast<double>(r.sample) / settings_.rate,
                       interval_of(r.beat)});
      }
    }
    const double clean = (model_.z() - z_low_) * gain_ + (-0.4);
    const bool fibrillating = rhythm_ == rhythm_kind::atrial_fibrillation;
    double v = clean + fibrillation_.next(fibrillating);
    if (settings_.uniform_noise_mv > 0.0) {
      const double u = uniform_noise_.uniform();
      // Maps u to -1..1 times the amplitude: u = 0.75 at 0.1 mV adds 0.05 mV.
      v += ((u + u) - 1.0) * settings_.uniform_noise_mv;
    }
    out.samples.push_back(v);
    ++made_;
  }
  if (noise_) noise_->add_next(std::span<double>(out.samples.data() + first, count));
}

}  // namespace dalvo
