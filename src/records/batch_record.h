// batch_record: one record from its settings, for batch jobs and the Python
// package: from synthesize_record, or, for settings that ask for ectopic
// beats, episodes or a rate schedule, from the rhythm model.
//
// The samples stay where the synthesis put them (the engine's buffer or the
// rhythm model's vector); view() shows them without a copy.
#pragma once

#include <span>
#include <string>

#include "records/record_view.h"
#include "signals/rhythm_record.h"
#include "signals/synth_settings.h"
#include "signals/synthesize_record.h"

namespace dalvo::batch {

struct any_record {
  bool from_vectors = false;  // the samples and truth are in `vectors`, not `engine_run`
  synth_record engine_run;
  rhythm_record vectors;
  double rate = 256.0;
  std::string description;  // the settings on one line

  record_view view() const;
  std::span<const rr_row> rr() const { return from_vectors ? vectors.rr : engine_run.rr; }
};

// Throws std::invalid_argument with a one-line reason when the settings
// break a rule of check_settings.
any_record make_any_record(const synth_settings& settings, ground_truth truth);

}  // namespace dalvo::batch
