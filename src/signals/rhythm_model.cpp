// The beat-by-beat integration of the rhythm model.
#include "signals/rhythm_model.h"

#include <cmath>

namespace dalvo {
namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
// Beyond this many widths a wave's term is below 1e-19 of its peak.
constexpr double reach_in_widths = 9.5;

}  // namespace

rhythm_model::rhythm_model(double internal_rate, double fhi, double start_bpm,
                           std::function<planned_beat()> next_beat)
    : h_(1.0 / internal_rate), baseline_w_(two_pi * fhi), next_beat_(std::move(next_beat)) {
  planned_beat start;
  start.nominal_rr = 60.0 / start_bpm;
  start.rr = start.nominal_rr;
  beats_.push_back({start, waves_of(start), two_pi / start.rr});
  first_ = 0;
  // The current interval (1) and the next must be known: the waves after
  // R_0 are placed with interval 1's speed and a step may run into interval 2.
  pull_beat();
  pull_beat();
}

void rhythm_model::pull_beat() {
  const planned_beat b = next_beat_();
  beats_.push_back({b, waves_of(b), two_pi / b.rr});
}

const rhythm_model::scheduled& rhythm_model::at(std::int64_t number) const {
  return beats_[static_cast<std::size_t>(number - first_)];
}

beat_events rhythm_model::events_of(std::int64_t number) const {
  const scheduled& b = at(number);
  const double before = b.speed;
  const double after = at(number + 1).speed;
  beat_events e;
  for (int i = 0; i < wave_count; ++i) {
    const double c = b.waves.events[i].center;
    e.angle[i] = c * (c < 0.0 ? before : after);
  }
  e.present = b.waves.present;
  e.type = b.waves.type;
  return e;
}

double rhythm_model::phase_of(const state& s) const {
  // Within a step the phase moves by far less than pi, so the nearest turn is right.
  double d = std::atan2(s.y, s.x) - theta_;
  if (d > pi) d -= two_pi;
  if (d < -pi) d += two_pi;
  return phase_ + d;
}

rhythm_model::state rhythm_model::derivative(double t, double phase, const state& s) const {
  // The interval this phase lies in: the current one, or (a step's last
  // stages only) the next.
  const scheduled& end = at(interval_);
  double w = end.speed;
  double since = phase / w;  // time from R_{interval-1}
  if (phase >= two_pi) {
    w = at(interval_ + 1).speed;
    since = end.plan.rr + (phase - two_pi) / w;
  }
  const double r = std::sqrt(s.x * s.x + s.y * s.y);
  const double a = 1.0 - r;

  double dz = 0.0;
  // Beats interval-2 .. interval+1, each R placed relative to R_{interval-1}.
  double r_offset = -at(interval_ - 1).plan.rr;
  for (std::int64_t n = interval_ - 2; n <= interval_ + 1; ++n) {
    if (n >= first_) {
      const beat_waves& waves = at(n).waves;
      for (const wave_event& e : waves.events) {
        if (e.amplitude == 0.0) continue;
        const double u = since - (r_offset + e.center);
        if (std::fabs(u) > reach_in_widths * e.width) continue;
        const double ww = e.width * e.width;
        dz -= (e.amplitude / ww) * u * std::exp(-(u * u) / (2.0 * ww));
      }
    }
    if (n + 1 < first_ + static_cast<std::int64_t>(beats_.size())) {
      r_offset += at(n + 1).plan.rr;
    }
  }
  dz -= s.z - 0.005 * std::sin(baseline_w_ * t);
  return {a * s.x - w * s.y, a * s.y + w * s.x, dz};
}

void rhythm_model::step() {
  const double t = static_cast<double>(k_) * h_;
  const double half = 0.5 * h_;
  const state s{x_, y_, z_};
  const state d1 = derivative(t, phase_, s);
  const state s2{s.x + half * d1.x, s.y + half * d1.y, s.z + half * d1.z};
  const state d2 = derivative(t + half, phase_of(s2), s2);
  const state s3{s.x + half * d2.x, s.y + half * d2.y, s.z + half * d2.z};
  const state d3 = derivative(t + half, phase_of(s3), s3);
  const state s4{s.x + h_ * d3.x, s.y + h_ * d3.y, s.z + h_ * d3.z};
  const state d4 = derivative(t + h_, phase_of(s4), s4);
  const double sixth = h_ / 6.0;
  const state next{s.x + sixth * (d1.x + 2.0 * d2.x + 2.0 * d3.x + d4.x),
                   s.y + sixth * (d1.y + 2.0 * d2.y + 2.0 * d3.y + d4.y),
                   s.z + sixth * (d1.z + 2.0 * d2.z + 2.0 * d3.z + d4.z)};
  phase_ = phase_of(next);
  theta_ = std::atan2(next.y, next.x);
  x_ = next.x;
  y_ = next.y;
  z_ = next.z;
  ++k_;

  if (phase_ >= pi && beat_ < interval_) beat_ = interval_;
  if (phase_ >= two_pi) {
    // Past R_interval: the next interval begins; keep two beats behind it
    // (their waves' tails) and one ahead.
    // The phase restarts from the R just passed; theta is that phase
    // exactly, so no rounding piles up from interval to interval.
    phase_ = theta_;
    ++interval_;
    pull_beat();
    while (first_ < interval_ - 2) {
      beats_.pop_front();
      ++first_;
    }
  }
}

}  // namespace dalvo
