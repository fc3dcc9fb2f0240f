// The rate laws of the intervals and the rule that they fit in a beat.
#include "heart/intervals.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace dalvo::heart {
namespace {

// Computes a beat's intervals from the settings and an RR interval, and decides whether they fit
// in that RR. The conducted QRS and the QT are found first; what lies between them is split into
// an ST segment and a T wave by a fixed share, smaller with a block. The fit check runs the same
// computation at the given rate and words the first rule broken.
constexpr double st_share = 0.22;
constexpr double blocked_st_share = 0.06;
constexpr double block_widening = 0.050;   // s
constexpr double narrowest_block = 0.120;  // s
constexpr double shortest_t_wave = 0.08;   // s

double qt_of(const heart_settings& s, double rr) {
  const double qtc = s.qtc_ms / 1000.0;
  switch (s.law) {
    case qt_law::fridericia:
      return qtc * std::cbrt(rr);
    case qt_law::bazett:
      return qtc * std::sqrt(rr);
    case qt_law::framingham:
      return qtc - 0.154 * (1.0 - rr);
  }
  return qtc;
}

std::string ms_text(double seconds) {
  return std::to_string(static_cast<long long>(std::lround(seconds * 1000.0))) + " ms";
}

// The shortest form of a double that reads back the same takes at most 24 characters, so the
// buffer always suffices and the error code needs no test.
std::string number_text(double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

}  // namespace

double conducted_qrs(const heart_settings& s) {
  const double qrs = s.qrs_ms / 1000.0;
  if (s.bbb == bundle_branch_block::none) return qrs;
  // The floor matters for narrow settings: 60 ms widens to 110 and is raised to 120 ms, while 90
  // ms simply becomes 140 ms.
  return std::max(qrs + block_widening, narrowest_block);
}

beat_intervals intervals_at(const heart_settings& s, double rr) {
  beat_intervals b;
  b.pr = (s.pr_ms / 1000.0) * std::pow(rr, 0.15);
  // The cap takes over for a short PR: at RR 1 s a PR of 100 ms holds the P to 70 ms, while one of
  // 160 ms leaves it at 100 ms.
  b.p_duration = std::min(0.100 * std::pow(rr, 0.1), 0.7 * b.pr);
  b.normal_qrs = s.qrs_ms / 1000.0;
  b.qrs = conducted_qrs(s);
  b.qt = qt_of(s, rr);
  const bool blocked = s.bbb != bundle_branch_block::none;
  b.st_segment = (blocked ? blocked_st_share : st_share) * (b.qt - b.qrs);
  // Taken as the remainder, so QRS, ST segment and T wave add up to the QT. It is negative when
  // the QRS outlasts the QT.
  b.t_duration = b.qt - b.qrs - b.st_segment;
  return b;
}

std::optional<std::string> why_not_at_rate(const heart_settings& s, double bpm) {
  const double rr = 60.0 / bpm;
  const beat_intervals b = intervals_at(s, rr);
  const std::string at = " at " + number_text(bpm) + " bpm";
  const std::string qrs_setting = s.bbb == bundle_branch_block::none
                                      ? "qrs " + number_text(s.qrs_ms)
                                      : "qrs " + number_text(s.qrs_ms) + " with bbb " +
                                            std::string(bundle_branch_block_name(s.bbb)) +
                                            " (a QRS of " + ms_text(b.qrs) + ")";
  // Checked first, which also catches a negative T duration. Without a block the T gets 0.78 of QT
  // - QRS, so that difference must be at least about 103 ms.
  if (b.t_duration < shortest_t_wave) {
    return "qtc " + number_text(s.qtc_ms) + " and " + qrs_setting + " leave no room for a T wave" +
           at + " (QT " + ms_text(b.qt) + ")";
  }
  // With fridericia at 180 bpm, RR is 333 ms: a QTc of 400 ms gives a QT of 277 ms and passes, one
  // of 600 ms gives 416 ms and is refused.
  if (b.qt >= rr) {
    return "qtc " + number_text(s.qtc_ms) + at + " gives a QT of " + ms_text(b.qt) +
           ": the T wave would still run when the next QRS begins (RR " + ms_text(rr) + ")";
  }
  if (b.pr + b.qrs >= rr) {
    return "pr " + number_text(s.pr_ms) + " and " + qrs_setting + at +
           " do not fit in one RR interval (" + ms_text(rr) + ")";
  }
  return std::nullopt;
}

}  // namespace dalvo::heart
