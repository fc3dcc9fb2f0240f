// The AV node's groups, the blocked P waves and the escape rhythms.
#include "signals/av_conduction.h"

#include <cmath>

#include "heart/beat_shape.h"
#include "heart/intervals.h"

namespace dalvo {
namespace {

// Times each ventricular beat of an AV rhythm from the sinus node's firings. conduct picks the
// rule for the beat's rhythm, sets its R time, and moves the caller's firing past the firings
// used, so beats must be passed in order. The grouped blocks also carry the place in the group
// from one call to the next. All times are in seconds.
constexpr double wenckebach_lengthening = 0.2;  // s, the limit the PR grows towards

}  // namespace

double wenckebach_extra_pr(int k) { return wenckebach_lengthening * (1.0 - std::ldexp(1.0, -k)); }

av_conduction::av_conduction(const av_settings& settings, const heart::heart_settings& heart)
    : settings_(settings), heart_(heart) {}

double av_conduction::normal_pr(double nominal_rr) const {
  return heart::intervals_at(heart_, nominal_rr).pr;
}

// Puts the configured PR into a copy of the heart, so that intervals_at adapts it to the rate and
// heart_ keeps its normal PR.
double av_conduction::first_degree_pr(double nominal_rr) const {
  heart::heart_settings blocked = heart_;
  blocked.pr_ms = settings_.first_degree_pr_ms();
  return heart::intervals_at(blocked, nominal_rr).pr;
}

void av_conduction::conduct_in_groups(planned_beat& b, double& firing, conduction_ratio ratio,
                                      bool lengthening,
                                      const std::function<double(double)>& interval) {
  const double pr = normal_pr(b.nominal_rr);
  const double p_lead = pr + heart::r_after_qrs_onset(heart_);
  // Ends only at a place below ratio.conducted, so at least one P per group must be conducted. In
  // 4:3, place 3 is blocked and place 0 carries the beat.
  while (place_ >= ratio.conducted) {
    b.blocked_p.push_back(firing - p_lead);
    firing += interval(firing);
    place_ = (place_ + 1) % ratio.p_waves;
  }
  b.pr = lengthening ? pr + wenckebach_extra_pr(place_) : pr;
  // Only the R is delayed; firing stays on the node's time. With firings 0.8 s apart, 4:3
  // Wenckebach gives RR intervals of 0.9, 0.85 and 1.45 s.
  b.r_time = firing + (b.pr - pr);
  firing += interval(firing);
  place_ = (place_ + 1) % ratio.p_waves;
}

void av_conduction::conduct(planned_beat& b, double last_r, double& firing,
                            const std::function<double(double)>& interval) {
  if (b.rhythm != rhythm_) place_ = 0;
  rhythm_ = b.rhythm;
  b.atrial_nominal_rr = b.nominal_rr;
  switch (b.rhythm) {
    case rhythm_kind::first_degree_block:
      b.pr = first_degree_pr(b.nominal_rr);
      b.r_time = firing + (b.pr - normal_pr(b.nominal_rr));
      firing += interval(firing);
      break;
    case rhythm_kind::wenckebach:
      conduct_in_groups(b, firing, settings_.wenckebach_ratio(), true, interval);
      break;
    case rhythm_kind::mobitz2:
      conduct_in_groups(b, firing, settings_.mobitz2_ratio(), false, interval);
      break;
    case rhythm_kind::complete_block: {
      // Taken before nominal_rr becomes the escape interval, because the P waves follow the atrial
      // rate.
      const double p_lead = normal_pr(b.nominal_rr) + heart::r_after_qrs_onset(heart_);
      b.nominal_rr = 60.0 / settings_.escape_bpm();
      b.r_time = last_r + b.nominal_rr;
      b.has_p = false;
      b.type = settings_.escape_origin() == escape_focus::junctional
                   ? beat_type::junctional_escape
                   : beat_type::ventricular_escape;
      // Every P that begins by this R is not conducted; the atria go on.
      while (firing - p_lead <= b.r_time) {
        b.blocked_p.push_back(firing - p_lead);
        firing += interval(firing);
      }
      break;
    }
    case rhythm_kind::junctional:
      b.nominal_rr = 60.0 / settings_.junctional_bpm();
      b.r_time = last_r + b.nominal_rr;
      b.has_p = settings_.junctional_p_shape() == junctional_p_wave::inverted;
      b.type = beat_type::junctional_escape;
      // Restarts the node from this R, dropping its earlier timing.
      firing = b.r_time + interval(b.r_time);
      break;
    default:  // the rhythm plan's own rhythms; it never asks for these here
      break;
  }
  b.rr = b.r_time - last_r;
}

}  // namespace dalvo
