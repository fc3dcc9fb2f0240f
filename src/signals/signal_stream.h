// signal_stream: the rhythm model's ECG, made block by block for as long as
// it is asked, with its fiducials and rhythm changes.
//
// One stream owns its plan, its model, its fiducial tracker and its
// fibrillatory waves; each block continues the state and phase of the last,
// and nothing depends on where blocks end: the first N samples are the same
// whatever blocks they were made in, and the same in every longer run.
//
// With uniform noise, each sample gets (2u - 1) times its amplitude, u
// uniform in [0, 1) from the rhythm generator's stream of its own. The noise
// components come after, block by block from their own generator (noise.h).
// With a signal-to-noise ratio, the clean record whose power sets the noise
// is the stream's own first minute without noise: the component amplitudes
// that give the ratio there serve the whole stream.
//
// The output scale is fixed when the stream starts: the model is run with
// steady sinus beats at the starting mean rate (no variability, no ectopic
// beats) from R_1 on, for two beats or one period of the baseline sine,
// whichever is longer, and the affine map that takes that stretch's z range
// to -0.4..1.2 mV (the steady model's output range) serves the whole
// stream. Ectopic beats, other rates and fibrillatory waves may then reach
// outside that range; the amplitude never jumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "signals/annotation.h"
#include "signals/fibrillatory_waves.h"
#include "signals/fiducial_tracker.h"
#include "signals/noise.h"
#include "signals/rhythm_model.h"
#include "signals/rhythm_plan.h"

namespace dalvo {

struct stream_settings {
  rhythm_base base;
  rhythm_options rhythm;
  double fhi = 0.25;              // Hz, also the baseline sine's frequency
  int rate = 256;                 // output samples per second
  int internal_rate = 256;        // integration steps per second, a multiple of rate
  double uniform_noise_mv = 0.0;  // uniform noise in +-this, from the rhythm generator
  noise_settings noise;           // the noise components (their own generator)
};

// What a block adds: samples in mV, and the fiducials and rhythm changes
// found so far (a fiducial may fall on the last sample of the block before).
struct stream_block {
  std::vector<double> samples;
  std::vector<fiducial> fiducials;
  std::vector<rhythm_change> rhythm;
};

class signal_stream {
 public:
  explicit signal_stream(const stream_settings& settings);
  signal_stream(const signal_stream&) = delete;
  signal_stream& operator=(const signal_stream&) = delete;

  // Appends the next `count` samples (and what they reveal) to `out`.
  void next(std::size_t count, stream_block& out);
  // The same, also appending to `rr` one row per R fiducial found: the
  // plan's interval that ends at that R, taken while the plan remembers it.
  void next(std::size_t count, stream_block& out, std::vector<rr_row>& rr);

  std::int64_t samples_made() const { return made_; }
  // The fixed map from z to mV: mV = (z - z_low) * gain - 0.4.
  double z_low() const { return z_low_; }
  double gain() const { return gain_; }
  // The plan's interval ending at beat `number`, while it is remembered
  // (the last few beats).
  double interval_of(std::int64_t number) const;
  // The sample where beat `number` starts (the fiducial rule's beat), once
  // it has been made and while it is remembered (the last few beats); -1
  // otherwise.
  std::int64_t first_sample_of_beat(std::int64_t number) const;

  // The noise settings with amplitudes in mV (an SNR turned into amplitudes):
  // what a stream of these settings adds, for a caller that adds the noise
  // itself onto a stream of the same settings without it.
  static noise_settings noise_in_mv(const stream_settings& settings);

 private:
  planned_beat plan_next();
  void note_rhythm_at(const fiducial& r, stream_block& out);
  void make(std::size_t count, stream_block& out, std::vector<rr_row>* rr);

  stream_settings settings_;
  rhythm_plan plan_;
  std::deque<planned_beat> planned_;  // the beats the model has taken, the last few
  rhythm_model model_;
  fiducial_tracker tracker_;
  fibrillatory_waves fibrillation_;
  rhythm_random uniform_noise_;
  std::optional<noise_source> noise_;
  std::deque<std::pair<std::int64_t, std::int64_t>> beat_starts_;  // (beat, sample)
  int decimation_;
  double z_low_ = 0.0, gain_ = 1.0;
  std::int64_t made_ = 0;
  std::int64_t tracked_beat_ = 0;
  rhythm_kind rhythm_ = rhythm_kind::sinus;
};

// The z range of steady sinus beats at `bpm`, as the stream's scale takes it.
struct z_range {
  double low, high;
};
z_range steady_z_range(double bpm, double fhi, int internal_rate);

}  // namespace dalvo
