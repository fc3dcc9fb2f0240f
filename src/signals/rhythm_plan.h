// rhythm_plan: when the ventricles beat, and what kind of beat each is.
//
// The plan is a sequence of R peaks, R_0 = 0 at the start of the record and
// then R_1, R_2, ..., each with its beat type and the rhythm of the interval
// that ends at it. It models a sinus node that keeps its own time:
//  - Sinus: the node fires after its own interval s(t) = 60/hr(t) +
//    dev(t) v(t), hr(t) the scheduled mean rate, dev(t) = hrstd 60/hr(t)^2
//    seconds (as hrstd sets the deviation of the steady model) and v the
//    unit-variance LF/HF process of rr_process, taken at the firing time;
//    every firing conducts to an R.
//  - Premature ventricular beat: comes at 65 % of the sinus interval under
//    way. The node is not reset: the firing it was due is blocked in the
//    ventricles, and the next R is the firing after, so the interval before
//    plus the one after equal two sinus intervals (a full compensatory pause).
//  - Premature atrial beat: comes at 70 % of the sinus interval under way and
//    resets the node, whose next firing follows one whole sinus interval
//    later (a pause that is not compensatory).
//  - Atrial fibrillation: intervals drawn independently, log-normal with a
//    coefficient of variation of 0.2 around 60/hr(t), none shorter than 55 %
//    of 60/hr(t) (the ventricles' refractory period; it also keeps each T
//    wave in its own beat). No LF/HF structure, no P waves; the node resumes
//    one sinus interval after the last R of the episode.
//  - Atrial flutter: the F waves run on their own grid (flutter_waves.h), one
//    every 60/flutter_rate s; every 2nd, 3rd or 4th conducts (or a ratio
//    drawn per beat: 2:1 half the time, 3:1 and 4:1 a quarter each), its R
//    flutter_r_delay after its wave's start, so the intervals are whole
//    numbers of F-wave periods. The first R of flutter is the first on the
//    grid at least (ratio - 1/2) periods and 55 % of the last interval's
//    60/hr after the R that opens it. No P waves; the beats' intervals
//    follow the fastest conducted rate (nominal_rr: the ratio's periods, 2
//    when variable). The node resumes one sinus interval after the last R.
//  - Ventricular tachycardia: ventricular beats every 60/vt_rate s, each
//    interval uneven by 1 % (one standard deviation, at most 3 %), no P; a
//    run has at least 3 beats: one that would be shorter goes on past its
//    episode's end, and an episode so short that no R falls in it still
//    has its run. The node resumes one sinus interval after the last R.
//  - Bigeminy and trigeminy: the sinus node at hr, and a premature
//    ventricular beat (as above) after every sinus beat, or every second
//    one; the ectopic settings do not apply in them.
//  - The AV rhythms (avb1, wenckebach, mobitz2, chb, junctional): the AV
//    node's rules of av_conduction.h, on the same sinus node; their P waves
//    that are not conducted come with the beat after them (blocked_p).
//    Ectopic beats are made in sinus episodes only.
// No interval is shorter than 55 % of 60/hr at either end of it.
// Ectopic beats only replace sinus beats, and never two in a row: a beat
// asked for right after an ectopic beat (by number or by chance) is sinus.
// The rhythm of each interval is that of the episode in force at the R that
// opens it, so a new rhythm starts at the first R at or after its start time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "heart/heart_settings.h"
#include "signals/annotation.h"
#include "signals/rhythm_options.h"
#include "signals/rhythm_random.h"
#include "signals/rr_process.h"

namespace dalvo {

// What the plan starts from: the steady model's rate settings and seed.
struct rhythm_base {
  double hrmean = 60.0;  // bpm, when there is no schedule
  double hrstd = 1.0;    // bpm
  rate_bands bands;
  std::uint64_t seed = 1;
  // The heart whose PR and QRS place the P waves of the AV rhythms.
  heart::heart_settings heart;
};

struct planned_beat {
  std::int64_t number = 0;  // 1 for the first R after the start
  double r_time = 0.0;      // seconds
  double rr = 0.0;          // seconds since the previous R
  double nominal_rr = 1.0;  // 60/hr(t) at the previous R: what the wave shapes scale with
  beat_type type = beat_type::normal;
  rhythm_kind rhythm = rhythm_kind::sinus;  // of the interval that ends here
  bool has_p = true;
  double pr = 0.0;  // s, P onset to QRS onset set by the AV node; 0: the heart's own
  // The P onsets (s) of the P waves before this R that were not conducted,
  // in time order, and the RR their shapes follow (the sinus node's).
  std::vector<double> blocked_p;
  double atrial_nominal_rr = 1.0;
};

class av_conduction;

class rhythm_plan {
 public:
  rhythm_plan(const rhythm_base& base, const rhythm_options& options);
  rhythm_plan(const rhythm_plan&) = delete;
  rhythm_plan& operator=(const rhythm_plan&) = delete;
  rhythm_plan(rhythm_plan&&) noexcept;
  rhythm_plan& operator=(rhythm_plan&&) noexcept;
  ~rhythm_plan();

  // The next beat of the plan.
  planned_beat next();

  // The rhythm in force at time t (the episode containing t; the last one after the end).
  // The plan's own beats follow it from the R at or after a change (see above).
  rhythm_kind rhythm_at(double t) const;
  // The scheduled mean rate at time t, bpm.
  double rate_at(double t) const { return scheduled_rate(options_.hr_schedule, base_.hrmean, t); }

 private:
  double sinus_interval(double t);
  double fibrillation_interval(double nominal);
  // The type the ectopic settings ask of beat `number` (normal when none).
  beat_type asked_type(std::int64_t number);
  // The episode whose rhythm the next interval takes (episodes.size(): none).
  std::size_t episode_of_next_interval() const;
  std::size_t episode_at(double t) const;
  void plan_sinus_beat(planned_beat& b);
  void plan_flutter_beat(planned_beat& b);
  void plan_tachycardia_beat(planned_beat& b);
  int next_conduction_ratio();

  rhythm_base base_;
  rhythm_options options_;
  rr_process variability_;
  rhythm_random ectopic_random_;
  rhythm_random af_random_;
  rhythm_random conduction_random_;
  rhythm_random tachycardia_random_;
  std::unique_ptr<av_conduction> av_;  // in the AV rhythms' episodes

  std::int64_t number_ = 0;  // of the last beat planned
  double last_r_ = 0.0;      // its R time
  beat_type last_type_ = beat_type::normal;
  double last_nominal_ = 0.0;
  double next_firing_ = 0.0;                 // the sinus node's next firing time
  std::size_t next_pvc_ = 0, next_pac_ = 0;  // places in the beat lists
  std::size_t episode_ = 0;                  // of the last interval planned
  rhythm_kind last_rhythm_ = rhythm_kind::sinus;
  int vt_run_ = 0;      // beats of the tachycardia under way
  int normal_run_ = 0;  // normal beats since the last other one
};

}  // namespace dalvo
