// record_view: a finished signal and its ground truth, as the writers see it.
//
// Writers never own the samples: the engine, a tool or a numpy array does.
// They take this view and produce a file whole or not at all.
//
// A record has one or more leads. Its samples are frames, sample-major: the
// value of lead j at sample k is samples[k * lead_count() + j]. A record of
// one lead is simply its samples. The fiducials are shared by all leads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "signals/annotation.h"

namespace dalvo {

// When a record starts, as files that carry a date say it. Files hold no
// wall-clock time: a record starts at this fixed instant unless its settings
// name another, so equal settings give equal bytes.
struct record_start {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;

  friend bool operator==(const record_start&, const record_start&) = default;
};

struct record_view {
  std::span<const double> samples;        // mV, frames of lead_count() values, sample 0 first
  double rate = 256.0;                    // samples per second
  std::span<const fiducial> fiducials;    // in sample order; may be empty
  std::span<const rhythm_change> rhythm;  // in sample order; may be empty
  std::string_view description;           // the settings, one line ("hr=60 lf=0.1 ...")
  // The leads' names ("I", "II", ... "V6", "X"); empty: one lead, the classic
  // model's single lead.
  std::span<const std::string> leads;
  record_start start;

  std::size_t lead_count() const { return leads.empty() ? 1 : leads.size(); }
  std::uint64_t sample_count() const { return samples.size() / lead_count(); }
};

}  // namespace dalvo
