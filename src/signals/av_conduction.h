// av_conduction: how the AV node passes the sinus node's firings on to the
// ventricles in the AV rhythms, and the escape rhythms that beat when it
// passes none.
//
// The rhythm plan (rhythm_plan.h) keeps the sinus node's time as the time
// an R would fall with normal conduction: a firing at f has its P onset at
// f - (PR + R delay), PR the heart's at the rate and the R delay the time
// from QRS onset to R (heart/beat_shape.h). So the atria keep the node's
// rhythm whatever the AV node does, and a beat conducted with a PR of its
// own has its R at f + (its PR - the normal PR). Per rhythm:
//  - avb1 (first-degree block): every P conducted with the PR of
//    avb1_pr at 60 bpm, following the rate as the normal PR does
//    (intervals.h: PR RR^0.15).
//  - wenckebach (Mobitz I), a group of N:N-1: the first P of a group is
//    conducted with the normal PR, the k-th (k = 0, 1, ...) with the normal
//    PR + 200 ms (1 - 2^-k) (+100, +150, +175 ms, ...), so the PR lengthens
//    by less each beat and the RR shortens within the group; the N-th P is
//    not conducted.
//  - mobitz2, N:M: the first M P waves of each group of N are conducted
//    with the normal PR, the other N - M are not.
//  - chb (complete block): no P is conducted; the atria go on at the sinus
//    rate, and an escape focus beats regularly at escape_rate on its own
//    time, from the last R before the episode: junctional (a narrow QRS, the
//    normal one without a P, labelled j) or ventricular (the wide beat of a
//    ventricular origin, labelled E).
//  - junctional: the sinus node is silent, the AV junction beats regularly
//    at junctional_rate with a narrow QRS (labelled j), without a P or,
//    with junctional_p inverted, with a retrograde P just before the QRS;
//    the node resumes one sinus interval after the episode's last R.
// A group starts afresh at the start of each episode. A P wave that is not
// conducted belongs to the ventricular beat after it (it is in the planned
// beat's blocked_p), so a beat's number counts QRS complexes.
#pragma once

#include <functional>

#include "heart/heart_settings.h"
#include "signals/av_settings.h"
#include "signals/rhythm_plan.h"

namespace dalvo {

// How much longer than the normal PR the PR of the k-th P of a Mobitz I
// group is (k = 0, 1, ...), in seconds: 0.2 (1 - 2^-k).
double wenckebach_extra_pr(int k);

class av_conduction {
 public:
  av_conduction(const av_settings& settings, const heart::heart_settings& heart);

  // Fills in the ventricular beat b of an AV rhythm (b's number, rhythm and
  // nominal_rr are set) from the firings of the sinus node: `firing` is the
  // node's next firing, and is moved on past every firing used, each by
  // `interval`(its time). `last_r` is the R of the beat before.
  void conduct(planned_beat& b, double last_r, double& firing,
               const std::function<double(double)>& interval);

 private:
  double normal_pr(double nominal_rr) const;
  double first_degree_pr(double nominal_rr) const;
  // The grouped blocks: the next conducted firing of the group.
  void conduct_in_groups(planned_beat& b, double& firing, conduction_ratio ratio, bool lengthening,
                         const std::function<double(double)>& interval);

  av_settings settings_;
  heart::heart_settings heart_;
  rhythm_kind rhythm_ = rhythm_kind::sinus;  // of the last beat conducted
  int place_ = 0;                            // of the next P in its group
};

}  // namespace dalvo
