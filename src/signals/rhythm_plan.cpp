// The sinus node, the ectopic beats and the intervals of atrial fibrillation,
// flutter and ventricular tachycardia.
#include "signals/rhythm_plan.h"

#include <algorithm>
#include <cmath>

#include "signals/av_conduction.h"
#include "signals/flutter_waves.h"

namespace dalvo {
namespace {

constexpr double pvc_coupling = 0.65;
constexpr double pac_coupling = 0.70;
constexpr double af_variation = 0.2;
constexpr double shortest_share = 0.55;
constexpr double vt_unevenness = 0.01;
constexpr double vt_most_uneven = 0.03;

bool listed(const std::vector<std::int64_t>& beats, std::size_t& place, std::int64_t number) {
  while (place < beats.size() && beats[place] < number) ++place;
  return place < beats.size() && beats[place] == number;
}

}  // namespace

rhythm_plan::rhythm_plan(const rhythm_base& base, const rhythm_options& options)
    : base_(base),
      options_(options),
      variability_(base.bands, base.seed),
      ectopic_random_(base.seed, rhythm_stream::ectopic_choice),
      af_random_(base.seed, rhythm_stream::fibrillation_intervals),
      conduction_random_(base.seed, rhythm_stream::flutter_conduction),
      tachycardia_random_(base.seed, rhythm_stream::tachycardia_intervals) {
  next_firing_ = sinus_interval(0.0);
  for (const rhythm_episode& e : options.episodes) {
    if (is_av_rhythm(e.kind)) {
      av_ = std::make_unique<av_conduction>(options.av, base.heart);
      break;
    }
  }
}

rhythm_plan::rhythm_plan(rhythm_plan&&) noexcept = default;
rhythm_plan& rhythm_plan::operator=(rhythm_plan&&) noexcept = default;
rhythm_plan::~rhythm_plan() = default;

rhythm_kind rhythm_plan::rhythm_at(double t) const {
  double end = 0.0;
  for (const auto& e : options_.episodes) {
    end += e.seconds;
    if (t < end) return e.kind;
  }
  return options_.episodes.empty() ? rhythm_kind::sinus : options_.episodes.back().kind;
}

double rhythm_plan::sinus_interval(double t) {
  const double bpm = rate_at(t);
  const double mean = 60.0 / bpm;
  const double dev = (base_.hrstd * 60.0) / (bpm * bpm);
  // The deviation is at most a tenth of the mean rate, so four of them stay
  // far from zero; the bound only guards against a freak draw.
  return std::max(mean + dev * variability_.at(t), 0.5 * mean);
}

double rhythm_plan::fibrillation_interval(double nominal) {
  const double sigma = std::sqrt(std::log(1.0 + af_variation * af_variation));
  const double draw = std::exp(sigma * af_random_.normal() - 0.5 * sigma * sigma);
  return nominal * std::max(draw, shortest_share);
}

beat_type rhythm_plan::asked_type(std::int64_t number) {
  // Both draws are taken for every sinus beat, so the choice of one beat never
  // shifts the draws of the next.
  const double u_pvc = ectopic_random_.uniform();
  const double u_pac = ectopic_random_.uniform();
  if (listed(options_.pvc_beats, next_pvc_, number)) return beat_type::ventricular;
  if (listed(options_.pac_beats, next_pac_, number)) return beat_type::atrial;
  if (u_pvc < options_.pvc_probability) return beat_type::ventricular;
  if (u_pac < options_.pac_probability) return beat_type::atrial;
  return beat_type::normal;
}

std::size_t rhythm_plan::episode_at(double t) const {
  const auto& episodes = options_.episodes;
  double end = 0.0;
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    end += episodes[i].seconds;
    if (t < end) return i;
  }
  return episodes.empty() ? 0 : episodes.size() - 1;
}

std::size_t rhythm_plan::episode_of_next_interval() const {
  const auto& episodes = options_.episodes;
  if (episodes.empty()) return 0;
  // A tachycardia goes on until its run is long enough...
  if (last_rhythm_ == rhythm_kind::ventricular_tachycardia && vt_run_ < shortest_vt_run) {
    return episode_;
  }
  // ... and has its run even when no R fell inside its episode.
  const std::size_t at = episode_at(last_r_);
  for (std::size_t i = episode_ + 1; i < at; ++i) {
    if (episodes[i].kind == rhythm_kind::ventricular_tachycardia) return i;
  }
  return at;
}

void rhythm_plan::plan_sinus_beat(planned_beat& b) {
  beat_type wanted = asked_type(b.number);
  if (b.rhythm == rhythm_kind::bigeminy) {
    wanted = normal_run_ >= 1 ? beat_type::ventricular : beat_type::normal;
  } else if (b.rhythm == rhythm_kind::trigeminy) {
    wanted = normal_run_ >= 2 ? beat_type::ventricular : beat_type::normal;
  }
  b.type = last_type_ == beat_type::normal ? wanted : beat_type::normal;
  const double under_way = next_firing_ - last_r_;
  switch (b.type) {
    case beat_type::junctional_escape:  // never asked for: the AV rhythms make these
    case beat_type::ventricular_escape:
    case beat_type::non_conducted_p:
    case beat_type::normal:
    case beat_type::left_bundle_branch_block:   // labels of conduction: the plan
    case beat_type::right_bundle_branch_block:  // makes them normal beats
      b.r_time = next_firing_;
      next_firing_ = b.r_time + sinus_interval(b.r_time);
      break;
    case beat_type::ventricular:
      b.r_time = last_r_ + pvc_coupling * under_way;
      b.has_p = false;
      // The firing due now is blocked; the node goes on from it.
      next_firing_ = next_firing_ + sinus_interval(next_firing_);
      break;
    case beat_type::atrial:
      b.r_time = last_r_ + pac_coupling * under_way;
      next_firing_ = b.r_time + sinus_interval(b.r_time);
      break;
  }
  b.rr = b.r_time - last_r_;
}

int rhythm_plan::next_conduction_ratio() {
  const int c = options_.conduction();
  if (c != flutter_conduction_variable) return c;
  const double u = conduction_random_.uniform();
  return u < 0.5 ? 2 : u < 0.75 ? 3 : 4;
}

void rhythm_plan::plan_flutter_beat(planned_beat& b) {
  const double period = 60.0 / options_.flutter_rate();
  const int ratio = next_conduction_ratio();
  // The R of the first wave on the grid that comes late enough: `ratio`
  // waves after the last flutter beat, or clear of the beat before flutter.
  const double earliest =
      last_r_ + std::max((ratio - 0.5) * period, shortest_share * last_nominal_);
  const double cycle = std::ceil((earliest - flutter_r_delay) / period);
  b.r_time = cycle * period + flutter_r_delay;
  b.rr = b.r_time - last_r_;
  b.nominal_rr = options_.fastest_flutter_rr();
  b.has_p = false;
  next_firing_ = b.r_time + sinus_interval(b.r_time);
}

void rhythm_plan::plan_tachycardia_beat(planned_beat& b) {
  const double mean = 60.0 / options_.vt_rate();
  const double uneven =
      std::clamp(vt_unevenness * tachycardia_random_.normal(), -vt_most_uneven, vt_most_uneven);
  b.rr = mean * (1.0 + uneven);
  b.r_time = last_r_ + b.rr;
  b.nominal_rr = mean;
  b.type = beat_type::ventricular;
  b.has_p = false;
  next_firing_ = b.r_time + sinus_interval(b.r_time);
}

planned_beat rhythm_plan::next() {
  planned_beat b;
  b.number = ++number_;
  const std::size_t episode = episode_of_next_interval();
  b.rhythm = options_.episodes.empty() ? rhythm_kind::sinus : options_.episodes[episode].kind;
  b.nominal_rr = 60.0 / rate_at(last_r_);
  switch (b.rhythm) {
    case rhythm_kind::atrial_fibrillation:
      b.rr = fibrillation_interval(b.nominal_rr);
      b.has_p = false;
      b.r_time = last_r_ + b.rr;
      next_firing_ = b.r_time + sinus_interval(b.r_time);
      break;
    case rhythm_kind::atrial_flutter:
      plan_flutter_beat(b);
      break;
    case rhythm_kind::ventricular_tachycardia:
      plan_tachycardia_beat(b);
      break;
    case rhythm_kind::first_degree_block:
    case rhythm_kind::wenckebach:
    case rhythm_kind::mobitz2:
    case rhythm_kind::complete_block:
    case rhythm_kind::junctional:
      av_->conduct(b, last_r_, next_firing_, [this](double t) { return sinus_interval(t); });
      break;
    case rhythm_kind::sinus:
    case rhythm_kind::bigeminy:
    case rhythm_kind::trigeminy:
      plan_sinus_beat(b);
      break;
  }
  // No interval so short that a wave would leave its own beat (a schedule
  // that climbs steeply could otherwise ask for one).
  const double shortest = shortest_share * std::max(b.nominal_rr, last_nominal_);
  if (b.rr < shortest) {
    b.rr = shortest;
    b.r_time = last_r_ + shortest;
    if (next_firing_ < b.r_time) next_firing_ = b.r_time + sinus_interval(b.r_time);
  }
  vt_run_ = b.rhythm != rhythm_kind::ventricular_tachycardia       ? 0
            : last_rhythm_ == rhythm_kind::ventricular_tachycardia ? vt_run_ + 1
                                                                   : 1;
  normal_run_ = b.type == beat_type::normal ? normal_run_ + 1 : 0;
  episode_ = episode;
  last_rhythm_ = b.rhythm;
  last_r_ = b.r_time;
  last_nominal_ = b.nominal_rr;
  last_type_ = b.type;
  return b;
}

}  // namespace dalvo
