// record_view: a finished signal and its ground truth, as the writers see it.
//
// Writers never own the samples: the engine, a tool or a numpy array does.
// They take this view and produce a file whole or not at all.
#pragma once

#include <span>
#include <string_view>

#include "signals/annotation.h"

namespace dalvo {

struct record_view {
  std::span<const double> samples;        // mV, sample 0 first
  double rate = 256.0;                    // samples per second
  std::span<const fiducial> fiducials;    // in sample order; may be empty
  std::span<const rhythm_change> rhythm;  // in sample order; may be empty
  std::string_view description;           // the settings, one line ("hr=60 lf=0.1 ...")
};

}  // namespace dalvo
