// Which event exponentials can change dz/dt, and why the others cannot.
//
// Notation: t_i = exp(arg_i) * m_i is event i's term (m_i = d_i a_i), R the
// plain running sum (R_0 = +0, R_i = R_{i-1} - t_i, rounded), c = baseline
// (-0.005) + z, and the result R_5 - c. Everything is round-to-nearest.
//
// Bounds. The bound uses arg' = numerator * (1 / (b b)) instead of the
// quotient: the two differ by a few ulps, under 2e-13 for |arg| <= 747. With
// k = trunc(arg' log2 e) (= ceil, as arg' <= 0), e^arg <= 2^(k+1) even allowing
// for those errors (they could only move k by one right at an integer), and
// the C library's exp is within a fraction of an ulp of e^arg (glibc: under
// 0.51 ulp), so its value is below 2^(k+2); |m| < 2^(ilogb m + 1). So
// |t_i| <= 2^E_i with E_i = k + ilogb(m_i) + 4, a binade to spare. And
// arg' < -747 puts arg below -746.
//
// Facts used (ulp(X) = 2^(ilogb X - 52); for subnormal X the spacing is
// 2^-1074 and the same holds):
//  (a) X - y rounds to X when |y| <= ulp(X) / 16 (also at a power of two,
//      where the spacing below is ulp / 2).
//  (b) A term with arg < -746 is +0 times m (e^-746 is below half the
//      smallest subnormal), and one with m = 0 is exp times 0: a zero. R - 0
//      is R, since R is never -0 (it starts at +0 and x - y gives -0 only
//      from -0 - (+0)).
//  (c) Terms with E_i <= ilogb(X) - 61 for up to five i, summed with
//      rounding, stay below 2^(ilogb X - 57) < ulp(X) / 16.
// Rules, each keeping the computed sum equal to R or making the final
// result provably -c:
//  1. Absorbed: with R != 0, a term with E_i <= ilogb(R) - 56 leaves R as it
//     is (a), so it is not computed.
//  2. Dominated from behind: while R is 0, a term much smaller than some
//     later term is set aside; when the next term T is computed, the
//     set-aside terms are proven below ulp(T) / 16 by (c) (then R = -T, as
//     the plain sum gives), or else computed after all, in order.
//  3. Below the baseline: when R and every term still to come are below
//     ulp(c) / 16 together (c), the result rounds to -c.
//  4. Below the baseline without the angle: the chord from the point's
//     direction u = (x, y) / r to the event's direction (cos ti, sin ti) is
//     2 |sin(delta / 2)| <= |delta| <= |d|, for the angle delta between them
//     wrapped or not. So exp(-chord^2 / 2b^2) bounds the exponential from
//     above, |d| < 5 bounds |m|, and when every such bound is below
//     ulp(c) / 16 the result is -c, before atan2 is even called. (The chord
//     is shrunk by a relative and an absolute 1e-12 to cover the rounding of
//     u, of atan2 and of theta - ti.)
// NaN or infinite values anywhere take the plain formula.
#include "synthesis/event_terms.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

namespace dalvo {
namespace {

// An argument estimate below this puts the exact argument below -746 (b).
constexpr double estimate_is_zero_below = -747.0;
constexpr double log2_e = 1.4426950408889634;
constexpr int none = INT_MIN / 2;  // a bound below every real one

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

struct term {
  double numerator, bb, m;  // the argument is numerator / bb
  int bound;                // |value| <= 2^bound; `none` for a term that is exactly zero

  template <class Exp>
  double value(Exp exp) const {
    return exp(numerator / bb) * m;
  }
};

struct library_exp {
  double operator()(double a) const { return std::exp(a); }
};

}  // namespace

event_terms::event_terms(const synthesis_run& run) {
  for (int i = 0; i < 5; ++i) {
    ti_[i] = run.ti[i + 1];
    ai_[i] = run.ai[i + 1];
    bb_[i] = run.bi[i + 1] * run.bi[i + 1];
    inv_bb_[i] = 1.0 / bb_[i];
    // The bounds assume finite tables and widths whose squares are
    // well inside the normal range, as every heart rate gives them.
    tables_are_plain_ = tables_are_plain_ && std::isfinite(ti_[i]) && std::isfinite(ai_[i]) &&
                        bb_[i] > 1e-300 && bb_[i] < 1e300 && std::fabs(ti_[i]) < 1.75;
    cos_ti_[i] = std::cos(ti_[i]);
    sin_ti_[i] = std::sin(ti_[i]);
    m_exp_[i] = ai_[i] != 0.0 && std::isfinite(ai_[i]) ? exponent_of(5.0 * ai_[i]) + 1 : none;
  }
}

bool event_terms::all_below_baseline_without_angle(double x, double y, double r, double c) const {
  if (!tables_are_plain_ || !(r > 1e-3 && r < 1e3) || !std::isfinite(c) || c == 0.0) return false;
  const int limit = exponent_of(c) - 61;
  const double ux = x / r, uy = y / r;
  for (int i = 0; i < 5; ++i) {
    const double cx = ux - cos_ti_[i], cy = uy - sin_ti_[i];
    const double chord = std::sqrt(cx * cx + cy * cy) * (1.0 - 1e-12) - 1e-12;
    if (!(chord > 0.0)) return false;
    // An upper bound of the argument (which is <= 0), made less negative still.
    const double arg = (chord * chord * (-0.5)) * inv_bb_[i] * (1.0 - 1e-12);
    if (arg < estimate_is_zero_below) continue;  // the exponential is +0
    if (m_exp_[i] == none) continue;              // a zero amplitude: the term is a zero
    if (static_cast<int>(arg * log2_e) + 2 + m_exp_[i] + 1 > limit) return false;
  }
  return true;
}

double event_terms::z_derivative_at(double x, double y, double r, double baseline_sin, double z) {
  if (last_below_baseline_) {
    const double c = baseline_sin * (-0.005) + z;
    if (all_below_baseline_without_angle(x, y, r, c)) return -c;
  }
  bool below = false;
  const double result = evaluate(std::atan2(y, x), baseline_sin, z, library_exp{}, &below);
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

double event_terms::z_derivative(double theta, double baseline_sin, double z) const {
  return evaluate(theta, baseline_sin, z, library_exp{}, nullptr);
}

double event_terms::z_derivative(double theta, double baseline_sin, double z,
                                 std::vector<double>& exp_args) const {
  return evaluate(
      theta, baseline_sin, z,
      [&](double a) {
        exp_args.push_back(a);
        return std::exp(a);
      },
      nullptr);
}

template <class Exp>
double event_terms::evaluate(double theta, double baseline_sin, double z, Exp exp,
                             bool* all_below_baseline) const {
  const double c = baseline_sin * (-0.005) + z;
  if (!tables_are_plain_ || !std::isfinite(theta) || !std::isfinite(c)) {
    return z_derivative_plainly(theta, baseline_sin, z);
  }
  term t[5];
  for (int i = 0; i < 5; ++i) {
    const double d = distance(theta, ti_[i]);
    t[i].numerator = d * d * (-0.5);
    t[i].bb = bb_[i];
    t[i].m = d * ai_[i];
    // Bounds come from the product with 1 / (b b), within a few ulps of the
    // quotient; the quotient itself is formed only for a term computed.
    const double arg = t[i].numerator * inv_bb_[i];
    t[i].bound = arg < estimate_is_zero_below || t[i].m == 0.0
                     ? none
                     : static_cast<int>(arg * log2_e) + exponent_of(t[i].m) + 4;
  }
  // later[i]: the largest bound of the terms after i.
  int later[5];
  later[4] = none;
  for (int i = 3; i >= 0; --i) later[i] = std::max(later[i + 1], t[i + 1].bound);
  const int c_exp = c != 0.0 ? exponent_of(c) : none;
  auto below_baseline = [&](int e) { return c_exp != none && e <= c_exp - 61; };

  if (below_baseline(std::max(t[0].bound, later[0]))) {  // rule 3, nothing computed
    if (all_below_baseline != nullptr) *all_below_baseline = true;
    return -c;
  }
  double r = 0.0;
  unsigned set_aside = 0;  // bit i: term i set aside while r was 0 (rule 2)
  int set_aside_bound = none;
  auto add_set_aside = [&] {
    for (int i = 0; i < 5; ++i) {
      if (set_aside & (1u << i)) r = r - t[i].value(exp);
    }
    set_aside = 0;
    set_aside_bound = none;
  };
  for (int i = 0; i < 5; ++i) {
    if (t[i].bound == none) continue;  // (b)
    if (r != 0.0) {
      const int r_exp = exponent_of(r);
      if (t[i].bound <= r_exp - 56) continue;  // rule 1
      if (r_exp <= c_exp - 61 && below_baseline(std::max(t[i].bound, later[i]))) return -c;  // rule 3
      r = r - t[i].value(exp);
      continue;
    }
    // Rule 2. Bounds overstate a term by at most 2^4, so a margin of 66
    // binades lets the check at the next computed term pass.
    if (later[i] != none && t[i].bound <= later[i] - 66) {
      set_aside |= 1u << i;
      set_aside_bound = std::max(set_aside_bound, t[i].bound);
      continue;
    }
    const double v = t[i].value(exp);
    if (set_aside != 0 && !(v != 0.0 && set_aside_bound <= exponent_of(v) - 61)) add_set_aside();
    set_aside = 0;
    set_aside_bound = none;
    r = r - v;
  }
  // Nothing is left set aside here: a term is set aside only when a larger
  // one comes later, and the last nonzero term is therefore always computed.
  return r - c;
}

}  // namespace dalvo
