// intervals: a beat's clinical intervals at a heart rate.
//
// From the settings and the RR interval the beat's rate stands for (the
// scheduled mean rate, not the beat-to-beat interval: the heart's intervals
// follow the rate over many beats, not each interval's jitter):
//   PR          = pr RR^0.15                (pr at 60 bpm; 20 ms shorter at 150 bpm)
//   P duration  = min(100 ms RR^0.1, 0.7 PR) (an isoelectric PR segment remains)
//   QRS         = qrs, at every rate
//   QT          = by the QT law from qtc (heart_settings.h)
//   ST segment  = 0.22 (QT - QRS)            (isoelectric, from QRS end to T onset)
//   T duration  = QT - QRS - ST segment
// RR in seconds; all results in seconds.
#pragma once

#include <optional>
#include <string>

#include "heart/heart_settings.h"

namespace dalvo::heart {

struct beat_intervals {
  double pr = 0.16, p_duration = 0.1, qrs = 0.09, qt = 0.4, st_segment = 0.07, t_duration = 0.24;
};

beat_intervals intervals_at(const heart_settings& settings, double rr_s);

// Why these settings cannot make a normal beat at `bpm`: the T wave would
// still run when the next QRS begins, the next P would start before this
// QRS ends, or no room is left for a T wave. Nothing when they can.
std::optional<std::string> why_not_at_rate(const heart_settings& settings, double bpm);

}  // namespace dalvo::heart
