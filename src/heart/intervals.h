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
// With a bundle-branch block the conducted QRS is qrs + 50 ms, at least
// 120 ms (the ventricle on the blocked side is reached late, through the
// muscle), the QT is still the law's, and the T wave starts sooner: the
// isoelectric ST segment is 0.06 (QT - QRS), so the secondary ST-T change
// begins right after the J point.
// RR in seconds; all results in seconds.
#pragma once

#include <optional>
#include <string>

#include "heart/heart_settings.h"

namespace dalvo::heart {

struct beat_intervals {
  double pr = 0.16, p_duration = 0.1, qrs = 0.09, qt = 0.4, st_segment = 0.07, t_duration = 0.24;
  double normal_qrs = 0.09;  // the QRS without the block (the setting): the unblocked side's part
};

// The QRS duration of a conducted beat, in seconds: qrs, or the block's.
double conducted_qrs(const heart_settings& settings);

beat_intervals intervals_at(const heart_settings& settings, double rr_s);

// Why these settings cannot make a normal beat at `bpm`: the T wave would
// still run when the next QRS begins, the next P would start before this
// QRS ends, or no room is left for a T wave. Nothing when they can.
std::optional<std::string> why_not_at_rate(const heart_settings& settings, double bpm);

}  // namespace dalvo::heart
