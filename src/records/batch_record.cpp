// Choosing the synthesis a record's settings ask for.
#include "records/batch_record.h"

#include <stdexcept>

namespace dalvo::batch {

// The view refers to samples held by this object, so it must not outlive it. Both branches show
// the description stored here.
record_view any_record::view() const {
  if (!from_vectors) {
    record_view v = engine_run.view();
    v.description = description;
    return v;
  }
  record_view v;
  v.samples = vectors.samples;
  v.rate = rate;
  v.fiducials = vectors.fiducials;
  v.rhythm = vectors.rhythm;
  v.description = description;
  return v;
}

// `truth` matters only to the engine branch; the rhythm branch does not consult it. The rhythm
// branch checks the settings itself before building.
any_record make_any_record(const synth_settings& settings, ground_truth truth) {
  any_record out;
  out.rate = static_cast<double>(settings.rate);
  if (uses_rhythm_model(settings)) {
    if (auto why = check_settings(settings)) throw std::invalid_argument(*why);
    out.from_vectors = true;
    out.vectors =
        make_rhythm_record(settings, settings.duration, settings.beats.value_or(settings.series_beats));
    out.description = describe_settings(settings);
  } else {
    out.engine_run = synthesize_record(settings, truth);
    // Replaces the rate taken from the settings with the one the run reports.
    out.rate = out.engine_run.rate;
    out.description = out.engine_run.description;
  }
  return out;
}

}  // namespace dalvo::batch
