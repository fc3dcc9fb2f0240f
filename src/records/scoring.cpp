// scoring: the beat-by-beat match of a test annotator with a reference.
#include "records/scoring.h"

#include <cstdlib>

namespace dalvo {
namespace {

// Who is matched with whom: -1 for a beat left unmatched.
struct matching {
  std::vector<std::int64_t> test_of;  // per reference beat
  std::vector<bool> test_matched;
};

std::int64_t distance(const beat_mark& a, const beat_mark& b) {
  return std::llabs(a.sample - b.sample);
}

// In time order: a reference beat and the first test beat within its window
// are matched unless the next test beat is closer to that reference beat
// (then the first is an extra beat) or the next reference beat is closer to
// that test beat (then the reference beat was missed); each tie is decided
// for the pair at hand.
matching match_beats(std::span<const beat_mark> ref, std::span<const beat_mark> test,
                     std::int64_t window) {
  matching m{std::vector<std::int64_t>(ref.size(), -1), std::vector<bool>(test.size(), false)};
  std::size_t i = 0, j = 0;
  while (i < ref.size() && j < test.size()) {
    const std::int64_t d = test[j].sample - ref[i].sample;
    if (d < -window) {
      ++j;
    } else if (d > window) {
      ++i;
    } else if (j + 1 < test.size() && distance(test[j + 1], ref[i]) < distance(test[j], ref[i]) &&
               (i + 1 >= ref.size() ||
                distance(test[j + 1], ref[i]) <= distance(test[j + 1], ref[i + 1]))) {
      ++j;
    } else if (i + 1 < ref.size() && distance(test[j], ref[i + 1]) < distance(test[j], ref[i]) &&
               (j + 1 >= test.size() ||
                distance(test[j], ref[i + 1]) <= distance(test[j + 1], ref[i + 1]))) {
      ++i;
    } else {
      m.test_of[i] = static_cast<std::int64_t>(j);
      m.test_matched[j] = true;
      ++i;
      ++j;
    }
  }
  return m;
}

// One ectopic class's counts from the matching.
detection_counts class_counts(std::span<const beat_mark> ref, std::span<const beat_mark> test,
                              const matching& m, beat_class positive) {
  detection_counts c;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const bool ref_positive = beat_class_of(ref[i].label) == positive;
    const bool test_positive =
        m.test_of[i] >= 0 &&
        beat_class_of(test[static_cast<std::size_t>(m.test_of[i])].label) == positive;
    if (ref_positive && test_positive) ++c.tp;
    if (ref_positive && !test_positive) ++c.fn;
    if (!ref_positive && test_positive) ++c.fp;
  }
  for (std::size_t j = 0; j < test.size(); ++j)
    if (!m.test_matched[j] && beat_class_of(test[j].label) == positive) ++c.fp;
  return c;
}

std::span<const beat_mark> from_sample(std::span<const beat_mark> beats, std::int64_t first) {
  std::size_t k = 0;
  while (k < beats.size() && beats[k].sample < first) ++k;
  return beats.subspan(k);
}

std::optional<double> fraction(std::int64_t num, std::int64_t den) {
  if (den == 0) return std::nullopt;
  return static_cast<double>(num) / static_cast<double>(den);
}

}  // namespace

beat_class beat_class_of(char label) {
  switch (label) {
    case 'N':
    case 'L':
    case 'R':
    case 'e':
    case 'j':
    // Codes the standard's table does not list, in the class of their kin:
    // an unspecified bundle branch block beat with L and R, a
    // supraventricular escape beat with the other escape beats.
    case 'B':
    case 'n':
      return beat_class::n;
    case 'A':
    case 'a':
    case 'J':
    case 'S':
      return beat_class::s;
    case 'V':
    case 'E':
    case 'r':  // an R-on-T premature ventricular beat
      return beat_class::v;
    case 'F':
      return beat_class::f;
    default:
      return beat_class::q;
  }
}

std::optional<double> detection_counts::se() const { return fraction(tp, tp + fn); }
std::optional<double> detection_counts::ppv() const { return fraction(tp, tp + fp); }

beat_score score_beats(std::span<const beat_mark> reference, std::span<const beat_mark> test,
                       std::int64_t window, std::int64_t first) {
  const auto ref = from_sample(reference, first);
  const auto tst = from_sample(test, first);
  const matching m = match_beats(ref, tst, window);
  beat_score score;
  for (std::size_t i = 0; i < ref.size(); ++i) (m.test_of[i] >= 0 ? score.qrs.tp : score.qrs.fn)++;
  for (std::size_t j = 0; j < tst.size(); ++j)
    if (!m.test_matched[j]) ++score.qrs.fp;
  score.veb = class_counts(ref, tst, m, beat_class::v);
  score.sveb = class_counts(ref, tst, m, beat_class::s);
  return score;
}

}  // namespace dalvo
