// Each (name, text) pair is set through the settings table, as dalvo-synth's
// options are, so names, ranges and messages are the tool's.
#include "synthesis_call.h"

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
    in_force.emplace_back(std::string(row.name), shortest_number_text(row.load(settings)));
  }
  return in_force;
}

}  // namespace

synthesized_record synthesize_from(const setting_list& given) {
  const synth_settings settings = checked_settings(given);
  ecg_gen engine;
  engine.params = engine_params(settings);
  ecg_signal signal = generate_signal(engine);
  synthesized_record record;
  record.nsamples = signal.nsamples;
  record.samples = std::move(signal.samples);
  record.rate = static_cast<double>(engine.params.sfecg);
  record.settings = settings_in_force(settings);
  record.description = describe_settings(settings);
  return record;
}

}  // namespace dalvo::python
