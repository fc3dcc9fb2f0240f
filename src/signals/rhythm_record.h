// rhythm_record: a whole record from the rhythm model, for the settings that
// ask for it (any rhythm setting), and the stream settings a synthesis
// settings record stands for.
//
// A record is the stream's first samples, so a record and a stream of the
// same settings agree sample for sample. Its length:
//  - duration S: round(S x rate) samples;
//  - beats N: the record ends at the last sample before beat N + 1 starts;
//  - otherwise the episodes' total, round(total x rate), when there are
//    episodes;
//  - otherwise series_beats beats, as with beats.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "signals/annotation.h"
#include "signals/signal_stream.h"
#include "signals/synth_settings.h"

namespace dalvo {

// Whether these settings ask for the rhythm model instead of the steady engine.
inline bool uses_rhythm_model(const synth_settings& s) { return s.rhythm.in_use(); }

// The stream these settings describe: the rate settings, the seed, the
// sampling rate, the uniform noise and the rhythm settings; not the labelled
// noise, which synthesize_record adds to a record after the cut (a stream
// takes it in its own settings).
stream_settings stream_settings_from(const synth_settings& s);

struct rhythm_record {
  std::vector<double> samples;
  std::vector<fiducial> fiducials;  // all before the end
  std::vector<rhythm_change> rhythm;
  std::vector<rr_row> rr;  // one per R fiducial: the interval that ends there
};

// The record of these settings, its length as the header says.
rhythm_record make_rhythm_record(const synth_settings& s);

}  // namespace dalvo
