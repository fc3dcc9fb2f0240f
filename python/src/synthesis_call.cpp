// Each (name, text) pair is set through the settings table, as dalvo-synth's
// options are, so names, ranges and messages are the tool's.
#include "synthesis_call.h"

#include "signals/synth_settings.h"
#include "signals/synthesize_record.h"

namespace dalvo::python {
namespace {

synth_settings settings_from(const setting_list& given) {
  synth_settings settings;
  for (const auto& [name, text] : given) {
    if (auto why = set_setting(settings, name, text)) throw bad_setting(*why);
  }
  return settings;  // synthesize_record checks them together, once
}

setting_list settings_in_force(const synth_settings& settings) {
  setting_list in_force;
  for (const setting_def& row : setting_table()) {
    in_force.emplace_back(std::string(row.name), setting_value_text(row, settings));
  }
  return in_force;
}

}  // namespace

synthesized_record synthesize_from(const setting_list& given, bool with_ground_truth) {
  const synth_settings settings = settings_from(given);
  synth_record made;
  try {
    made =
        synthesize_record(settings, with_ground_truth ? ground_truth::compute : ground_truth::skip);
  } catch (const std::invalid_argument& why) {
    throw bad_setting(why.what());
  }
  synthesized_record record;
  record.rate = made.rate;
  record.nsamples = static_cast<std::size_t>(made.length());
  record.engine_samples = std::move(made.frames);
  record.fiducials = std::move(made.fiducials);
  record.rhythm = std::move(made.rhythm);
  record.rr = std::move(made.rr);
  record.has_ground_truth = with_ground_truth || !record.fiducials.empty();
  record.settings = settings_in_force(settings);
  record.description = std::move(made.description);
  return record;
}

}  // namespace dalvo::python
