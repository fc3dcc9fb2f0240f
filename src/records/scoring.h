// scoring: a detector's beats compared with the truth, beat by beat, in the
// manner of the usual arrhythmia-detector standard.
//
// Each reference beat is matched with at most one test beat lying within
// the window of it (inclusive), and each test beat with at most one
// reference beat; an unmatched reference beat is a false negative, an
// unmatched test beat a false positive. Labels are mapped to the classes N
// (N, L, R, e, j, and B, n), S (A, a, J, S), V (V, E, and r), F (F) and Q
// (/, f, Q and any other). For ventricular ectopic beats (VEB) V is positive and every other
// class negative: a true positive is a reference V matched with a test V, a
// false negative a reference V matched with another class or missed, a false
// positive a test V matched with another class or with no reference beat.
// Supraventricular ectopic beats (SVEB) are counted the same way for S.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/annotation_reader.h"

namespace dalvo {

enum class beat_class : std::uint8_t { n, s, v, f, q };

// The class of a WFDB beat label.
beat_class beat_class_of(char label);

// True positives, false negatives and false positives of one question.
struct detection_counts {
  std::int64_t tp = 0, fn = 0, fp = 0;

  // Sensitivity TP / (TP + FN) and positive predictivity TP / (TP + FP);
  // nothing where the denominator is 0.
  std::optional<double> se() const;
  std::optional<double> ppv() const;

  detection_counts& operator+=(const detection_counts& o) {
    tp += o.tp;
    fn += o.fn;
    fp += o.fp;
    return *this;
  }
  friend bool operator==(const detection_counts&, const detection_counts&) = default;
};

struct beat_score {
  detection_counts qrs;   // every beat, whatever its class
  detection_counts veb;   // V positive
  detection_counts sveb;  // S positive

  beat_score& operator+=(const beat_score& o) {
    qrs += o.qrs;
    veb += o.veb;
    sveb += o.sveb;
    return *this;
  }
  friend bool operator==(const beat_score&, const beat_score&) = default;
};

// Matches the beats (each in time order) within `window` samples and counts
// them; beats before sample `first` are left out of both.
beat_score score_beats(std::span<const beat_mark> reference, std::span<const beat_mark> test,
                       std::int64_t window, std::int64_t first = 0);

}  // namespace dalvo
