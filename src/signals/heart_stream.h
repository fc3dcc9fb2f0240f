// heart_stream: the physiological heart's record of several leads, made
// block by block from the rhythm plan, with its ground truth.
//
// The rhythm plan (rhythm_plan.h) says when each R falls and what kind of
// beat it is; every planned beat becomes a heart beat (heart/beat_shape.h)
// at the scheduled mean rate, with its own seeded variation and the
// breathing of the HF band's centre frequency. The dipole of all beats,
// plus the f-waves of atrial fibrillation along the atria's direction and
// the F waves of flutter along theirs (flutter_waves.h), gives
// the potentials of the nine electrodes; each electrode then gets its own
// noise, and the leads are formed from the electrodes (heart/leads.h):
//  - wander, EMG and motion: one generator per electrode, each from its own
//    seed (the noise seed and the electrode), at the amplitude asked for
//    over sqrt(2), so a lead between two electrodes carries about the
//    amplitude asked;
//  - mains: one waveform common to all electrodes, picked up by each with
//    its own coupling, so lead II carries it at the amplitude asked;
//  - uniform noise (`noise`): per electrode, uniform in +-the amplitude.
// With a signal-to-noise ratio the amplitudes are those that give it in the
// clean lead II of the stream's first minute. ST levels (`st`) are added to
// each lead after the projection, each lead its own level times the beats'
// ST time course (heart/beat_shape.h); the leads not named get none. A sinus
// beat with a bundle-branch block is labelled L or R.
//
// The record starts in diastole, 100 ms before the first boundary of beat 1
// (its P_on, or its QRS_on without a P; the P_on of a P before it that was
// not conducted): beat 1 is the first beat and the first annotation is its
// P_on. A P wave that is not conducted is annotated as P_on, P and P_off of
// the beat after it, labelled x (beat_type::non_conducted_p). The fiducials are the boundaries and
// peaks of each beat (P_on, P, P_off, QRS_on, Q, R, S, QRS_off, T_on, T, T_off), each at the sample
// nearest its exact time, shared by all leads, in sample order; where beats overlap (a P riding on
// the T before it) they interleave. The first N samples are the same whatever blocks they come in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "heart/beat_shape.h"
#include "heart/heart_settings.h"
#include "heart/leads.h"
#include "signals/annotation.h"
#include "signals/fibrillatory_waves.h"
#include "signals/flutter_waves.h"
#include "signals/noise.h"
#include "signals/rhythm_plan.h"
#include "signals/rhythm_random.h"
#include "signals/signal_stream.h"
#include "signals/synth_settings.h"

namespace dalvo {

struct heart_stream_settings {
  stream_settings stream;  // rates, rhythm, sampling rate, noise (internal_rate unused)
  heart::heart_settings heart;
  std::vector<heart::lead> leads;
};

// What a block adds: frames of lead_count() values in mV, and the ground
// truth whose samples the stream has passed.
struct heart_block {
  std::vector<double> frames;
  std::vector<fiducial> fiducials;
  std::vector<rhythm_change> rhythm;
};

class heart_stream {
 public:
  explicit heart_stream(const heart_stream_settings& settings);
  heart_stream(const heart_stream&) = delete;
  heart_stream& operator=(const heart_stream&) = delete;
  ~heart_stream();

  std::size_t lead_count() const { return projector_.lead_count(); }
  std::vector<std::string> lead_names() const;

  // Appends the next `count` frames (and what they reveal) to `out`.
  void next(std::size_t count, heart_block& out);

  std::int64_t samples_made() const { return made_; }
  // The sample of beat `number`'s first boundary once the beat is planned
  // and while it is remembered (the last few beats); -1 otherwise.
  std::int64_t first_sample_of_beat(std::int64_t number) const;
  // The plan's interval ending at beat `number`, while it is remembered.
  double interval_of(std::int64_t number) const;

 private:
  struct made_beat {
    planned_beat plan;
    heart::heart_beat beat;
    double start = 0.0, end = 0.0;  // the span of its kernels, plan time
  };

  static noise_settings noise_in_mv(const heart_stream_settings& settings);
  heart::beat_variation next_variation();
  static made_beat made_from(const planned_beat& p, heart::heart_beat beat);
  // Makes the plan's next beat, and before it its P waves not conducted.
  void make_next_beat();
  void note_fiducials(const made_beat& b);
  std::int64_t sample_at(double plan_time) const;
  // The plan's rhythm of the R-to-R interval that holds plan time t.
  rhythm_kind interval_rhythm_at(double t) const;

  heart_stream_settings settings_;
  rhythm_plan plan_;
  heart::lead_projector projector_;
  rhythm_random variation_;
  fibrillatory_waves fibrillation_;
  rhythm_random uniform_noise_;
  heart::vector3 fibrillation_dipole_;
  flutter_waves flutter_;
  heart::vector3 flutter_dipole_;
  bool has_flutter_ = false;
  std::vector<noise_source> electrode_noise_;
  std::optional<noise_source> mains_;
  std::deque<made_beat> beats_;
  std::deque<made_beat> remembered_;  // the last few beats made, for the queries
  std::vector<fiducial> pending_;     // known, not yet passed; kept in sample order
  std::vector<rhythm_change> pending_rhythm_;
  double origin_ = 0.0;  // the plan time of sample 0
  double last_r_ = 0.0;  // the R of the last ventricular beat made, plan time
  double rate_ = 256.0;
  std::int64_t made_ = 0;
  rhythm_kind last_rhythm_ = rhythm_kind::sinus;
  std::vector<double> st_levels_;  // mV per recorded lead; empty without ST levels
  std::array<std::vector<double>, heart::electrode_count> electrodes_;  // a block's scratch
  std::vector<double> st_shape_;  // a block's scratch: the beats' ST time course
  noise_parts mains_parts_;
};

// The stream a synthesis settings record with leads stands for.
heart_stream_settings heart_stream_settings_from(const synth_settings& s);

struct heart_record {
  std::vector<std::string> leads;
  std::vector<double> frames;  // sample-major
  std::vector<fiducial> fiducials;
  std::vector<rhythm_change> rhythm;
  std::vector<rr_row> rr;  // one per R fiducial: the plan's interval ending there
};

// The record of settings with leads. Its length: duration S gives
// round(S x rate) samples; beats N ends at the sample before beat N + 1's
// first boundary; otherwise the episodes' total, or series_beats beats.
heart_record make_heart_record(const synth_settings& s);

}  // namespace dalvo
