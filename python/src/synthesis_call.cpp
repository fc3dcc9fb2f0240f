// Each (name, text) pair is set through the settings table, as dalvo-synth's
// options are, so names, ranges and messages are the tool's.
#include "synthesis_call.h"

#include "signals/rhythm_record.h"
#include "signals/synth_settings.h"

namespace dalvo::python {
namespace {

synth_settings checked_settings(const setting_list& given) {
  synth_settings settings;
  for (const auto& [name, text] : given) {
    if (auto why = set_setting(settings, name, text)) throw bad_setting(*why);
  }
  if (auto why = check_settings(settings)) throw bad_setting(*why);
  return settings;
}

setting_list settings_in_force(const synth_settings& settings) {
  setting_list in_force;
  for (const setting_def& row : setting_table()) {
    in_force.emplace_back(std::string(row.name), setting_value_text(row, settings));
  }
  return in_force;
}

}  // namespace

synthesized_record synthesize_from(const setting_list& given) {
  const synth_settings settings = checked_settings(given);
  synthesized_record record;
  record.rate = static_cast<double>(settings.rate);
  if (uses_rhythm_model(settings)) {
    rhythm_record made = make_rhythm_record(settings);
    record.nsamples = made.samples.size();
    record.model_samples = std::move(made.samples);
    record.fiducials = std::move(made.fiducials);
    record.rhythm = std::move(made.rhythm);
    record.rr = std::move(made.rr);
  } else {
    ecg_gen engine;
    engine.params = engine_params(settings);
    ecg_signal signal = generate_signal(engine);
    record.nsamples = signal.nsamples;
    record.engine_samples = std::move(signal.samples);
  }
  record.settings = settings_in_force(settings);
  record.description = describe_settings(settings);
  return record;
}

}  // namespace dalvo::python
