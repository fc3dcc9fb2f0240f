// The heart's stream: planned beats, the dipole, the electrodes, the leads.
#include "signals/heart_stream.h"

#include <algorithm>
#include <cmath>

#include "signals/rhythm_record.h"

namespace dalvo {
namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double lead_in = 0.1;                         // s of diastole before beat 1
constexpr double electrode_share = 0.7071067811865476;  // 1/sqrt(2)
// Enough for the P waves a complete block's slowest escape beat holds.
constexpr std::size_t remembered_beats = 32;

// Beats with a bundle-branch block count as sinus here: the block says how a beat is conducted,
// not where it starts, and labelled_type adds it to the annotation. Only a ventricular beat
// depends on the rhythm as well; the same type is an ordinary ectopic beat outside tachycardia.
heart::beat_origin origin_of(beat_type t, rhythm_kind rhythm) {
  switch (t) {
    case beat_type::ventricular:
      return rhythm == rhythm_kind::ventricular_tachycardia ? heart::beat_origin::ventricular_run
                                                            : heart::beat_origin::ventricular;
    case beat_type::ventricular_escape:
      return heart::beat_origin::ventricular;
    case beat_type::atrial:
      return heart::beat_origin::atrial;
    case beat_type::junctional_escape:
      return heart::beat_origin::junctional;
    case beat_type::normal:
    case beat_type::left_bundle_branch_block:
    case beat_type::right_bundle_branch_block:
    case beat_type::non_conducted_p:
      break;
  }
  return heart::beat_origin::sinus;
}

// The label of a planned beat: a sinus beat conducted with a bundle-branch
// block is L or R.
beat_type labelled_type(beat_type planned, heart::bundle_branch_block block) {
  // Only a plain sinus beat is relabelled, so an ectopic beat, an escape beat or a blocked P keeps
  // its own type even when the heart has a bundle-branch block.
  if (planned != beat_type::normal) return planned;
  switch (block) {
    case heart::bundle_branch_block::left:
      return beat_type::left_bundle_branch_block;
    case heart::bundle_branch_block::right:
      return beat_type::right_bundle_branch_block;
    case heart::bundle_branch_block::none:
      break;
  }
  return planned;
}

// The ST level of each recorded lead, in mV (0 where none is asked).
std::vector<double> st_levels_of(const heart_stream_settings& s) {
  std::vector<double> levels;
  // An empty result tells next() to skip the ST work altogether. Otherwise there is one entry per
  // recorded lead, in the order of s.leads, which is also the order of the values in a frame.
  if (!heart::any_st_level(s.heart.st)) return levels;
  for (const heart::lead l : s.leads) {
    levels.push_back(s.heart.st[static_cast<std::size_t>(l)].value_or(0.0));
  }
  return levels;
}

// The settings of one electrode's own noise: no mains (that is common),
// its own seed, amplitudes shared between the two ends of a lead.
noise_settings electrode_noise_settings(const noise_settings& n, int electrode) {
  noise_settings e = n;
  e.mains_mv = 0.0;
  // Independent noises add in power: two electrodes at 0.7071 of the amplitude give 0.5 + 0.5 = 1
  // times its square in the lead between them.
  e.wander_mv *= electrode_share;
  e.emg_mv *= electrode_share;
  e.motion_mv *= electrode_share;
  // Sixteen places per seed keep the electrodes of neighbouring seeds apart: with nine electrodes,
  // seed 3 gives 49 to 57 and seed 4 starts at 65. The factor must stay above the electrode count.
  e.seed = n.seed * 16 + static_cast<std::uint64_t>(electrode) + 1;
  return e;
}

}  // namespace

heart_stream_settings heart_stream_settings_from(const synth_settings& s) {
  heart_stream_settings out;
  out.stream = stream_settings_from(s);
  out.stream.noise = s.labelled_noise;
  out.heart = s.heart.resolve();
  // The resolved heart is stored twice: the rhythm plan reads it through stream.base, the beat
  // shapes through out.heart. The two must stay equal.
  out.stream.base.heart = out.heart;
  out.leads = s.heart.leads;
  return out;
}

// Turns a signal-to-noise ratio into fixed amplitudes by running a second, noiseless heart_stream
// over the first minute. It is static because the constructor calls it while the object is still
// being set up.
noise_settings heart_stream::noise_in_mv(const heart_stream_settings& settings) {
  noise_settings fixed = settings.stream.noise;
  if (!fixed.snr_db) return fixed;
  heart_stream_settings clean = settings;
  // Clearing the noise also clears the ratio, so the inner stream's constructor returns early from
  // this function and the recursion stops after one level.
  clean.stream.noise = {};
  clean.stream.uniform_noise_mv = 0.0;
  // With a single lead a frame is one value, so block.frames is the plain lead II signal that
  // make_record_noise measures.
  clean.leads = {heart::lead::II};
  heart_stream first_minute(clean);
  heart_block block;
  first_minute.next(static_cast<std::size_t>(60 * settings.stream.rate), block);
  const record_noise r =
      make_record_noise(settings.stream.noise, block.frames, settings.stream.rate);
  // From here the amplitudes hold the answer; with the ratio gone, the generators built from these
  // settings take them as they are.
  fixed.snr_db.reset();
  fixed.wander_mv = r.amplitude_mv[static_cast<std::size_t>(noise_component::wander)];
  fixed.mains_mv = r.amplitude_mv[static_cast<std::size_t>(noise_component::mains)];
  fixed.emg_mv = r.amplitude_mv[static_cast<std::size_t>(noise_component::emg)];
  fixed.motion_mv = r.amplitude_mv[static_cast<std::size_t>(noise_component::motion)];
  return fixed;
}

heart_stream::heart_stream(const heart_stream_settings& settings)
    : settings_(settings),
      plan_(settings.stream.base, settings.stream.rhythm),
      projector_(settings.leads),
      variation_(settings.stream.base.seed, rhythm_stream::heart_variation),
      fibrillation_(settings.stream.rate, settings.stream.base.seed),
      uniform_noise_(settings.stream.base.seed, rhythm_stream::electrode_noise),
      fibrillation_dipole_(heart::fibrillation_dipole()),
      flutter_(settings.stream.rate, settings.stream.rhythm.flutter_rate()),
      flutter_dipole_(flutter_dipole()),
      has_flutter_(settings.stream.rhythm.has_episode_of(rhythm_kind::atrial_flutter)),
      rate_(settings.stream.rate),
      st_levels_(st_levels_of(settings)) {
  const noise_settings noise = noise_in_mv(settings);
  if (noise.any()) {
    for (int e = 0; e < heart::electrode_count; ++e) {
      const noise_settings own = electrode_noise_settings(noise, e);
      // The settings of the electrodes differ only in their seed, so the vector ends up empty or
      // with one generator per electrode. next() relies on that when it uses the index as the
      // electrode number.
      if (own.any()) electrode_noise_.emplace_back(own, rate_);
    }
    if (noise.mains_mv != 0.0) {
      noise_settings common{};
      common.mains_mv = noise.mains_mv;
      common.mains_hz = noise.mains_hz;
      common.seed = noise.seed;
      mains_.emplace(common, rate_);
    }
  }
  // next() reads beats_.back() without a check, so a beat must exist from the start. This call
  // also sets origin_ and last_rhythm_, which the label of sample 0 on the next line needs.
  make_next_beat();
  if (settings.stream.rhythm.in_use()) pending_rhythm_.push_back({0, rhythm_label(last_rhythm_)});
}

heart_stream::~heart_stream() = default;

std::vector<std::string> heart_stream::lead_names() const {
  std::vector<std::string> names;
  for (const heart::lead l : settings_.leads) names.emplace_back(heart::lead_name(l));
  return names;
}

std::int64_t heart_stream::sample_at(double plan_time) const {
  // Rounds to the nearest sample, and is meaningful only once the first beat has set origin_. The
  // first boundary lies 0.1 s after the origin, so at 256 Hz it falls on 25.6, sample 26.
  return std::llround((plan_time - origin_) * rate_);
}

heart::beat_variation heart_stream::next_variation() {
  // Every beat takes the same number of draws, so one beat's kind never
  // shifts the next one's variation.
  heart::beat_variation v;
  // The order of this list decides which draw goes to which property; reordering it changes the
  // record a seed gives.
  for (double* d : {&v.pr, &v.qrs, &v.qt, &v.p_size, &v.qrs_size, &v.t_size, &v.axis})
    *d = variation_.normal();
  return v;
}

heart_stream::made_beat heart_stream::made_from(const planned_beat& p, heart::heart_beat beat) {
  made_beat b{p, beat};
  // Kernel 0 seeds the minimum and maximum, so a beat needs at least one kernel. next() uses the
  // span to decide when a beat must be made, summed and dropped.
  b.start = b.beat.kernels[0].on;
  b.end = b.beat.kernels[0].off;
  for (int i = 0; i < b.beat.kernel_count; ++i) {
    b.start = std::min(b.start, b.beat.kernels[static_cast<std::size_t>(i)].on);
    b.end = std::max(b.end, b.beat.kernels[static_cast<std::size_t>(i)].off);
  }
  return b;
}

void heart_stream::make_next_beat() {
  const planned_beat p = plan_.next();
  std::vector<made_beat> made;
  // The P waves that were not conducted come first: they are earlier.
  for (const double p_on : p.blocked_p) {
    // The copy keeps the number of the beat that follows, so the annotations of a blocked P carry
    // that beat's number and first_sample_of_beat can find it.
    planned_beat atrial = p;
    atrial.type = beat_type::non_conducted_p;
    atrial.blocked_p.clear();
    const heart::beat_variation v = next_variation();
    made.push_back(made_from(atrial, heart::make_p_wave(settings_.heart, p_on, p.atrial_nominal_rr,
                                                        v, two_pi * settings_.stream.fhi * p_on)));
  }
  heart::beat_request r;
  r.r_time = p.r_time;
  r.nominal_rr = p.nominal_rr;
  r.origin = origin_of(p.type, p.rhythm);
  r.has_p = p.has_p;
  r.pr = p.pr;
  r.variation = next_variation();
  // The phase of breathing at the R: at 0.25 Hz, an R at 2 s is half a breath in, a phase of pi.
  r.breathing_phase = two_pi * settings_.stream.fhi * p.r_time;
  made.push_back(made_from(p, heart::make_beat(settings_.heart, r)));
  const bool first = beats_.empty() && remembered_.empty();
  if (first) {
    // made.front() is the earliest wave, a blocked P if there is one. The origin must be set
    // before note_fiducials below, which turns times into samples with it.
    origin_ = made.front().beat.times.first() - lead_in;
    last_rhythm_ = p.rhythm;
  } else if (p.rhythm != last_rhythm_) {
    // The rhythm of an interval starts at the R that opens it.
    pending_rhythm_.push_back({sample_at(last_r_), rhythm_label(p.rhythm)});
    last_rhythm_ = p.rhythm;
  }
  for (made_beat& b : made) {
    note_fiducials(b);
    // A copy goes here and the original is moved into remembered_, in that order. The lists live
    // apart: beats_ loses a beat once its kernels have ended, while remembered_ keeps it for the
    // queries.
    beats_.push_back(b);
    remembered_.push_back(std::move(b));
  }
  // Set last, because the rhythm change above needs the R of the previous beat.
  last_r_ = p.r_time;
  while (remembered_.size() > remembered_beats) remembered_.pop_front();
}

void heart_stream::note_fiducials(const made_beat& b) {
  const heart::beat_times& t = b.beat.times;
  const std::int64_t n = b.plan.number;
  const beat_type type = labelled_type(b.plan.type, settings_.heart.bbb);
  const auto add = [&](double time, wave kind) {
    pending_.push_back({sample_at(time), kind, n, type});
  };
  if (t.has_p) {
    add(t.p_on, wave::p_on);
    add(t.p, wave::p);
    add(t.p_off, wave::p_off);
  }
  if (!t.has_qrs) {
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const fiducial& a, const fiducial& c) { return a.sample < c.sample; });
    return;
  }
  add(t.qrs_on, wave::qrs_on);
  add(t.q, wave::q);
  add(t.r, wave::r);
  add(t.s, wave::s);
  add(t.qrs_off, wave::qrs_off);
  add(t.t_on, wave::t_on);
  add(t.t, wave::t);
  add(t.t_off, wave::t_off);
  // A P can begin before the previous T has ended, so new marks may belong between older ones. The
  // sort is stable: marks on the same sample stay in the order they were added. next() searches
  // pending_ by halves and needs it sorted.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const fiducial& a, const fiducial& c) { return a.sample < c.sample; });
}

rhythm_kind heart_stream::interval_rhythm_at(double t) const {
  // The last beat made begins after t, so its R does too: some beat ends
  // the interval that holds t.
  for (const made_beat& b : beats_) {
    // A beat's rhythm covers the interval that ends at its R. With a sinus R at 1.0 s and a
    // flutter R at 1.8 s, 1.2 s is already flutter. Beats whose R has passed may still be in the
    // list and are stepped over.
    if (b.plan.r_time > t) return b.plan.rhythm;
  }
  return beats_.back().plan.rhythm;
}

std::int64_t heart_stream::first_sample_of_beat(std::int64_t number) const {
  for (const made_beat& b : remembered_) {
    // Blocked P waves are stored before their beat under the same number, so the first match gives
    // the earliest boundary.
    if (b.plan.number == number) return sample_at(b.beat.times.first());
  }
  return -1;
}

double heart_stream::interval_of(std::int64_t number) const {
  for (const made_beat& b : remembered_) {
    if (b.plan.number == number && b.beat.times.has_qrs) return b.plan.rr;
  }
  // Zero stands for a beat that is not planned yet or already forgotten.
  return 0.0;
}

void heart_stream::next(std::size_t count, heart_block& out) {
  for (auto& e : electrodes_) e.resize(count);
  const bool with_st = !st_levels_.empty();
  // Zeroed for each block because the beats add into it; the electrode buffers need no clearing,
  // as the loop below assigns every value.
  if (with_st) st_shape_.assign(count, 0.0);
  for (std::size_t i = 0; i < count; ++i) {
    // Time comes from the sample count, not from adding up steps, so no rounding error builds up
    // and the block size makes no difference.
    const double t = origin_ + static_cast<double>(made_ + static_cast<std::int64_t>(i)) / rate_;
    // Every beat that has begun by t is made (and with it its ground truth).
    while (beats_.back().start <= t) make_next_beat();
    while (beats_.size() > 1 && beats_.front().end <= t) beats_.pop_front();
    heart::vector3 d;
    for (const made_beat& b : beats_) {
      if (t > b.start && t < b.end) d = d + b.beat.dipole_at(t);
      if (with_st) st_shape_[i] += heart::st_deviation_shape(b.beat.times, t);
    }
    const bool fibrillating = plan_.rhythm_at(t) == rhythm_kind::atrial_fibrillation;
    const double f = fibrillation_.next(fibrillating);
    if (f != 0.0) d = d + f * fibrillation_dipole_;
    if (has_flutter_) {
      // Called on every sample, also outside flutter, so that the envelope can fade: at 256 Hz it
      // moves by about 0.0098 a sample, some 102 samples from full to none.
      const double w = flutter_.next(t, interval_rhythm_at(t) == rhythm_kind::atrial_flutter);
      if (w != 0.0) d = d + w * flutter_dipole_;
    }
    const heart::electrode_potentials e = heart::potentials_of(d);
    for (std::size_t k = 0; k < e.size(); ++k) electrodes_[k][i] = e[k];
  }
  for (std::size_t k = 0; k < electrode_noise_.size(); ++k) {
    electrode_noise_[k].add_next(electrodes_[k]);
  }
  if (mains_) {
    mains_->next(electrodes_[0], mains_parts_);
    for (std::size_t k = 0; k < electrodes_.size(); ++k) {
      // A lead is a difference between electrodes, so a waveform picked up equally by all would
      // cancel. Only the differences in coupling reach the leads.
      const double g = heart::common_coupling(static_cast<heart::electrode>(k));
      for (std::size_t i = 0; i < count; ++i) electrodes_[k][i] += g * mains_parts_.parts[0][i];
    }
  }
  const double uniform_mv = settings_.stream.uniform_noise_mv;
  const std::size_t leads = lead_count();
  const std::size_t first = out.frames.size();
  // Frames go after those the caller already holds; `first` is where this block begins.
  out.frames.resize(first + count * leads);
  heart::electrode_potentials e{};
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < e.size(); ++k) {
      e[k] = electrodes_[k][i];
      if (uniform_mv > 0.0) {
        const double u = uniform_noise_.uniform();
        // Maps 0..1 onto plus or minus the amplitude: 0.75 at 0.02 mV adds 0.01 mV. The draws run
        // sample by sample, then electrode by electrode, so block borders do not change them.
        e[k] += ((u + u) - 1.0) * uniform_mv;
      }
    }
    double* frame = out.frames.data() + first + i * leads;
    projector_.project(e, frame);
    if (with_st) {
      // After the projection: each lead gets its own level, and the others
      // none (docs/heart.md says what this means for the limb relations).
      for (std::size_t j = 0; j < leads; ++j) frame[j] += st_levels_[j] * st_shape_[i];
    }
  }
  // Advanced after the sample loop, which counts from the old value, and before the searches
  // below, which release what lies before the new one.
  made_ += static_cast<std::int64_t>(count);
  // The truth of the samples passed, in sample order.
  const auto passed = std::partition_point(pending_.begin(), pending_.end(),
                                           [&](const fiducial& f) { return f.sample < made_; });
  out.fiducials.insert(out.fiducials.end(), pending_.begin(), passed);
  pending_.erase(pending_.begin(), passed);
  const auto changed =
      std::partition_point(pending_rhythm_.begin(), pending_rhythm_.end(),
                           [&](const rhythm_change& c) { return c.sample < made_; });
  out.rhythm.insert(out.rhythm.end(), pending_rhythm_.begin(), changed);
  pending_rhythm_.erase(pending_rhythm_.begin(), changed);
}

heart_record make_heart_record(const synth_settings& s) {
  const heart_stream_settings settings = heart_stream_settings_from(s);
  heart_stream stream(settings);
  heart_block block;
  heart_record out;
  out.leads = stream.lead_names();
  const double rate = static_cast<double>(settings.stream.rate);
  // Run after each block, because the stream can tell a beat's interval only while it remembers
  // the beat. `from` skips the marks of earlier blocks.
  const auto rr_rows_of = [&](std::size_t from) {
    for (std::size_t i = from; i < block.fiducials.size(); ++i) {
      const fiducial& f = block.fiducials[i];
      if (f.kind != wave::r) continue;
      out.rr.push_back(
          {f.beat, f.sample, static_cast<double>(f.sample) / rate, stream.interval_of(f.beat)});
    }
  };
  std::optional<double> duration = s.duration;
  // The episodes set the length only if neither a duration nor a number of beats was given.
  if (!duration && !s.beats && !s.rhythm.episodes.empty()) duration = s.rhythm.episodes_total();
  std::int64_t length = 0;
  if (duration) {
    length = std::llround(*duration * rate);
    block.frames.reserve(static_cast<std::size_t>(length) * stream.lead_count());
    // In blocks that stay in the cache, not one block of the whole length.
    while (stream.samples_made() < length) {
      const std::size_t from = block.fiducials.size();
      const auto left = static_cast<std::size_t>(length - stream.samples_made());
      // The last block is cut to fit: 10000 samples come as 4096, 4096 and 1808.
      stream.next(std::min<std::size_t>(left, 4096), block);
      rr_rows_of(from);
    }
  } else {
    const std::int64_t beats = s.beats.value_or(s.series_beats);
    const auto chunk = static_cast<std::size_t>(settings.stream.rate);
    std::int64_t end = -1;
    while (end < 0 || stream.samples_made() < end) {
      const std::size_t from = block.fiducials.size();
      stream.next(chunk, block);
      rr_rows_of(from);
      // The end is known once beat N + 1 is planned, which can be before the samples reach it, so
      // the loop goes on until they do. It is asked for only until found, since the beat may be
      // forgotten later.
      if (end < 0) end = stream.first_sample_of_beat(beats + 1);
    }
    length = end;
    // The last one-second block can run past the end; `end` itself is the first sample dropped.
    block.frames.resize(static_cast<std::size_t>(end) * stream.lead_count());
  }
  // Marks, rhythm changes and RR rows were collected before the end was known, so those at or
  // after it are removed too. With a duration the stream stops exactly at the length and nothing
  // is left to remove.
  std::erase_if(block.fiducials, [&](const fiducial& f) { return f.sample >= length; });
  std::erase_if(block.rhythm, [&](const rhythm_change& c) { return c.sample >= length; });
  std::erase_if(out.rr, [&](const rr_row& r) { return r.r_sample >= length; });
  out.frames = std::move(block.frames);
  out.fiducials = std::move(block.fiducials);
  out.rhythm = std::move(block.rhythm);
  return out;
}

}  // namespace dalvo
