// Which event exponentials can change dz/dt, and why the others cannot.
//
// Notation: t_i = exp(arg_i) m_i is event i's term (arg_i = d_i d_i (-0.5) /
// b_i b_i, m_i = d_i a_i), R the plain running sum (R_0 = +0,
// R_i = R_{i-1} - t_i, rounded), c = baseline (-0.005) + z, and the result
// R_5 - c. Everything is round-to-nearest; ulp(X) = 2^(ilogb X - 52) (for a
// subnormal X the spacing is 2^-1074 and what follows holds the same).
//
// Facts:
//  (a) X - y rounds to X when |y| <= ulp(X) / 16 (also at a power of two,
//      where the spacing below is ulp / 2).
//  (b) Up to five values each at most 2^(ilogb X - 61), summed with rounding,
//      stay below 2^(ilogb X - 57) < ulp(X) / 16.
//  (c) A zero term (exp underflowed, or d = 0) changes nothing: R - 0 is R,
//      since R is never -0 (it starts at +0, and x - y gives -0 only from
//      -0 - (+0)).
//
// Windows. As |d| < 5 (|theta| <= pi, |ti| < 1.75), a term with |d| >= D,
// where e^(-D^2 / 2b_i^2) 5 |a_i| = 2^(E - 1), is at most 2^E, the spare
// factor two covering the C library's exp (glibc: under 0.51 ulp) and the
// roundings of arg and of the product. Each event has two such distances:
// beyond the first its term is "small" (E = -70), beyond the second "tiny"
// (E = -150); inside the first it is computed. A small or tiny term is
//  1. skipped when R != 0 and ilogb(R) >= E + 56 (a);
//  2. set aside while R = 0, and then skipped if the next computed term v has
//     ilogb(v) >= E' + 61, E' the largest E set aside (b: then R = -v, as
//     the plain sum gives), or else computed after all, in order;
//  3. still set aside at the end, skipped if ilogb(c) >= E' + 61 (b: the
//     result rounds to -c), or else computed;
//  and computed in every other case. So the result is always the plain one.
//
// Before the angle. Right after an evaluation whose events all fell below
// the baseline's last bit, the next one first tries to prove the same
// without atan2: the chord from the point's direction u = (x, y) / r to the
// event's direction (cos ti, sin ti) is 2 |sin(delta / 2)| for the angle
// delta between them, and |d| >= |delta| wrapped or not; delta^2 =
// (2 asin(chord / 2))^2 = q + q^2/12 + q^3/90 + q^4/560 + ... (q = chord^2,
// every term positive), so its first four terms bound d^2 from below and
// exp(-that / 2b^2) bounds the exponential from above. With k = trunc(arg' log2 e) for that
// bound arg' (= ceil, as arg' <= 0), the exponential is below 2^(k + 2)
// (one binade for the ceiling and the roundings, one for exp's error), and
// |m| < 2^m_exp; when every term's bound is at most 2^(ilogb c - 61) the
// result is -c (b). The rounding of u, of atan2 and of theta - ti moves the
// chord by under 1e-14; with chord^2 > 1e-10 that is under a relative 2e-9
// of chord^2, which is shrunk by 1e-8.
//
// Tables that are not finite, or widths whose squares leave the normal
// range, take the plain formula throughout.
#include "synthesis/event_terms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace dalvo {
namespace {

constexpr double log2_e = 1.4426950408889634;
constexpr int small_exponent = -70;
constexpr int tiny_exponent = -150;
// An upper bound of an argument below this puts the argument below -746,
// where exp is +0 (e^-746 is below half the smallest subnormal).
constexpr double bound_is_zero_below = -747.0;

// ilogb for finite nonzero x, without a library call for normal numbers.
int exponent_of(double x) {
  const auto biased = static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff);
  return biased != 0 ? biased - 1023 : std::ilogb(x);
}

double distance(double theta, double ti) {
  // fmod(x, 2 pi) is x when |x| < 2 pi: fmod is exact and nothing is taken away.
  const double d = theta - ti;
  return std::fabs(d) < two_pi ? d : std::fmod(d, two_pi);
}

}  // namespace

event_terms::event_terms(const synthesis_run& run) {
  for (int i = 0; i < 5; ++i) {
    ti_[i] = run.ti[i + 1];
    ai_[i] = run.ai[i + 1];
    bb_[i] = run.bi[i + 1] * run.bi[i + 1];
    inv_bb_[i] = 1.0 / bb_[i];
    tables_are_plain_ = tables_are_plain_ && std::isfinite(ti_[i]) && std::isfinite(ai_[i]) &&
                        bb_[i] > 1e-300 && bb_[i] < 1e300 && std::fabs(ti_[i]) < 1.75;
    cos_ti_[i] = std::cos(ti_[i]);
    sin_ti_[i] = std::sin(ti_[i]);
    m_exp_[i] = ai_[i] != 0.0 ? exponent_of(5.0 * ai_[i]) + 1 : 0;
    near_limit_[i] = window(small_exponent, i);
    tiny_limit_[i] = window(tiny_exponent, i);
  }
}

double event_terms::window(int exponent, int i) const {
  // D^2 = 2 b^2 ln(5 |a| / 2^(exponent - 1)), widened a little for the
  // rounding of this very computation.
  const double log_ratio =
      (1 - exponent) * std::log(2.0) + (ai_[i] != 0.0 ? std::log(5.0 * std::fabs(ai_[i])) : 0.0);
  return std::sqrt(2.0 * bb_[i] * std::max(log_ratio, 0.0)) * (1.0 + 1e-9);
}

double event_terms::evaluate(double theta, double baseline_sin, double z,
                             bool* all_below_baseline) const {
  const double c = baseline_sin * (-0.005) + z;
  if (!tables_are_plain_ || !std::isfinite(theta) || !std::isfinite(c)) {
    return z_derivative_plainly(theta, baseline_sin, z);
  }
  double d[5];
  auto term = [&](int i) { return std::exp((d[i] * d[i] * (-0.5)) / bb_[i]) * (d[i] * ai_[i]); };
  double r = 0.0;
  unsigned set_aside = 0;  // bit i: term i, set aside while r was 0
  int set_aside_bound = tiny_exponent;
  auto add_set_aside = [&] {
    for (int i = 0; i < 5; ++i) {
      if (set_aside & (1u << i)) r = r - term(i);
    }
    set_aside = 0;
  };
  bool computed_any = false;
  for (int i = 0; i < 5; ++i) {
    d[i] = distance(theta, ti_[i]);
    const double distance_i = std::fabs(d[i]);
    if (!(distance_i < near_limit_[i])) {  // small or tiny
      const int bound = distance_i < tiny_limit_[i] ? small_exponent : tiny_exponent;
      if (r == 0.0) {
        set_aside |= 1u << i;
        set_aside_bound = std::max(set_aside_bound, bound);
      } else if (exponent_of(r) < bound + 56) {
        r = r - term(i);  // R too small to absorb it for certain
      }
      continue;
    }
    const double v = term(i);
    computed_any = true;
    if (set_aside != 0 && !(v != 0.0 && exponent_of(v) >= set_aside_bound + 61)) add_set_aside();
    set_aside = 0;
    set_aside_bound = tiny_exponent;
    r = r - v;
  }
  if (set_aside != 0) {
    if (c != 0.0 && exponent_of(c) >= set_aside_bound + 61) {
      if (all_below_baseline != nullptr) *all_below_baseline = !computed_any;
      return -c;
    }
    add_set_aside();
  }
  return r - c;
}

bool event_terms::all_below_baseline_without_angle(double x, double y, double r, double c) const {
  if (!tables_are_plain_ || !(r > 1e-3 && r < 1e3) || !std::isfinite(c) || c == 0.0) return false;
  const int limit = exponent_of(c) - 61;
  const double inv_r = 1.0 / r;
  const double ux = x * inv_r, uy = y * inv_r;
  for (int i = 0; i < 5; ++i) {
    if (ai_[i] == 0.0) continue;  // a zero amplitude: the term is a zero
    const double cx = ux - cos_ti_[i], cy = uy - sin_ti_[i];
    const double q = (cx * cx + cy * cy) * (1.0 - 1e-8);  // chord^2, shrunk
    if (!(q > 1e-10)) return false;
    // delta^2 >= q (1 + q/12 + q^2/90 + q^3/560), the first terms of
    // (2 asin(sqrt(q) / 2))^2, whose series has only positive terms.
    const double delta2 =
        q * (1.0 + q * (1.0 / 12 + q * (1.0 / 90 + q * (1.0 / 560)))) * (1.0 - 1e-12);
    // An upper bound of the argument (which is <= 0), made less negative still.
    const double arg = (delta2 * (-0.5)) * inv_bb_[i] * (1.0 - 1e-12);
    if (arg < bound_is_zero_below) continue;  // the exponential is +0
    if (static_cast<int>(arg * log2_e) + 2 + m_exp_[i] > limit) return false;
  }
  return true;
}

double event_terms::z_derivative(double theta, double baseline_sin, double z) const {
  return evaluate(theta, baseline_sin, z, nullptr);
}

double event_terms::z_derivative_at(double x, double y, double r, double baseline_sin, double z) {
  if (last_below_baseline_) {
    const double c = baseline_sin * (-0.005) + z;
    if (all_below_baseline_without_angle(x, y, r, c)) return -c;
  }
  bool below = false;
  const double result = evaluate(std::atan2(y, x), baseline_sin, z, &below);
  last_below_baseline_ = below;
  return result;
}

double event_terms::z_derivative_plainly(double theta, double baseline_sin, double z) const {
  double dz = 0.0;
  for (int i = 0; i < 5; ++i) {
    const double d = distance(theta, ti_[i]);
    dz = dz - std::exp((d * d * (-0.5)) / bb_[i]) * (d * ai_[i]);
  }
  return dz - (baseline_sin * (-0.005) + z);
}

}  // namespace dalvo
