// live_signal: the one synthesis a monitor serves, block after block, with
// setting changes spliced in at the next beat.
//
// The signal is the stream of the settings in force (the same samples as
// `dalvo-synth stream` of those settings): the classic model's one lead, or
// the heart's leads when the settings name leads; indexed from 0 when
// serving started. A change of settings does not restart the index: a
// source of the new settings is prepared beside the running one (run
// through its start up to its first R after sample 0), and at the running
// source's next R, when it is a normal one, else at the R after that (a run
// of ventricular beats has no normal one to wait for), the signal goes on
// with the new source's samples from the same distance after its R. Both sources are at an R there,
// so the trace continues without a gap or a jump in the index, and the first whole interval after
// the change is the new settings' own. Rhythm episodes, rate schedules and beat numbers of the new
// settings count from the new source's start, about one beat before the change takes over.
//
// The classic model's labelled noise (wander, mains, muscle, motion) is
// added on top by a noise source of its own that runs on across changes: a
// change of the heart rate does not restart the breathing wave; a change of
// the noise settings starts a new one, at the splice. The heart's noise is
// per electrode, inside its stream, and starts anew with each source.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signals/noise.h"
#include "signals/signal_stream.h"
#include "signals/synth_settings.h"

namespace dalvo::monitor {

// One beat of a block: its R sample and its label ('N', 'V', 'A').
struct live_beat {
  std::int64_t sample = 0;
  char label = 'N';
};

// What a block of the live signal holds.
struct live_block {
  std::int64_t start = 0;                    // the index of its first sample
  std::vector<std::string> leads;            // one name per lead
  std::vector<std::vector<double>> samples;  // one array per lead, mV
  std::vector<live_beat> beats;              // R peaks found in this block
  std::string rhythm;                        // the rhythm label in force at its end
  double hr = 0.0;                           // the mean heart rate set, bpm
};

class frame_source;

// A source of new settings, prepared away from the running signal (this may
// take a while: an SNR is measured over a clean minute) and handed to
// live_signal::change. Throws noise_error when the noise cannot be made.
class prepared_source {
 public:
  explicit prepared_source(const synth_settings& settings);
  ~prepared_source();
  prepared_source(const prepared_source&) = delete;
  prepared_source& operator=(const prepared_source&) = delete;

 private:
  friend class live_signal;
  synth_settings settings_;
  std::unique_ptr<frame_source> source_;
  std::optional<noise_source> noise_;     // the classic model's labelled noise, if any
  std::int64_t r_sample_ = 0;             // the local sample of the R it joins at
  std::string rhythm_at_r_ = "N";         // the rhythm label in force there
  std::deque<std::vector<double>> left_;  // the frames made after that R
};

class live_signal {
 public:
  // Throws noise_error as prepared_source does.
  explicit live_signal(const synth_settings& settings);
  ~live_signal();
  live_signal(const live_signal&) = delete;
  live_signal& operator=(const live_signal&) = delete;

  int rate() const { return rate_; }
  std::int64_t samples_made() const { return made_; }
  // The settings of the source in force (not of one still waiting).
  const synth_settings& settings() const { return settings_; }

  // Makes the next `count` samples into `out` (cleared first).
  void next(std::size_t count, live_block& out);

  // The source to go on with from the next R on (see above); replaces one still
  // waiting. Its sampling rate must be this signal's.
  void change(std::unique_ptr<prepared_source> source);
  bool change_waiting() const { return pending_ != nullptr; }

 private:
  // One more frame of the running source into `out`, with what it reveals.
  void step(live_block& out, std::size_t& noise_from);
  // Adds the noise in force to out's lead from `noise_from` on.
  void add_noise_from(live_block& out, std::size_t& noise_from);
  // Whether the waiting source joins at this R of the running one.
  bool joins_at(const fiducial& r);
  // Goes on with the waiting source; the R it joins at is at `r_output`,
  // `late` frames before the last one made.
  void splice_at(std::int64_t r_output, std::int64_t late, live_block& out,
                 std::size_t& noise_from);

  int rate_;
  synth_settings settings_;
  std::unique_ptr<frame_source> source_;
  std::optional<noise_source> noise_;
  std::unique_ptr<prepared_source> pending_;
  int r_peaks_waited_ = 0;   // R peaks of the running source passed by the waiting one
  std::int64_t offset_ = 0;  // output index = local sample + offset_
  std::int64_t made_ = 0;
  std::string rhythm_ = "N";
  std::vector<double> frame_;
  std::vector<fiducial> found_;
  std::vector<rhythm_change> changes_;
  std::deque<std::vector<double>> queued_;  // frames the new source made past its R, to go out
};

}  // namespace dalvo::monitor
