// Each typed value is set through the settings table, as dalvo-synth's
// options are, so names, ranges and messages are the tool's.
#include "synthesis_call.h"

namespace dalvo::python {

// Values are applied in the order given, and the first one refused throws, so half-filled settings
// never reach the caller.
synth_settings settings_from(const typed_settings& given) {
  synth_settings settings;
  for (const auto& [name, value] : given) {
    if (auto why = set_setting_value(settings, name, value)) throw bad_setting(*why);
  }
  return settings;  // synthesize_record checks them together, once
}

std::vector<std::pair<std::string, std::optional<setting_value>>> settings_in_force(
    const synth_settings& settings) {
  std::vector<std::pair<std::string, std::optional<setting_value>>> in_force;
  for (const setting_def& row : setting_table()) {
    in_force.emplace_back(std::string(row.name), setting_value_of(row, settings));
  }
  return in_force;
}

held_record synthesize_from(const synth_settings& settings, bool with_ground_truth) {
  held_record held;
  try {
    held.record =
        synthesize_record(settings, with_ground_truth ? ground_truth::compute : ground_truth::skip);
  } catch (const std::invalid_argument& why) {
    // Combinations the engine refuses surface as the same exception type as a single bad value;
    // other exceptions pass through unchanged.
    throw bad_setting(why.what());
  }
  held.settings = settings;
  // Fiducials can be present without being asked for, and then the flag is still true; when asked
  // for, it is true even if none were found.
  held.has_ground_truth = with_ground_truth || !held.record.fiducials.empty();
  return held;
}

// The columns are spans into the held record or into the result's own buffers, so the record must
// outlive the result.
component_columns record_components(const held_record& held) {
  const synth_record& record = held.record;
  const std::span<const double> samples = record.samples();
  const std::size_t count = samples.size();
  // An empty clean buffer means the samples themselves serve as the signal before labelled noise.
  const std::span<const double> before_noise =
      record.clean.empty() ? samples : std::span<const double>(record.clean).first(count);
  component_columns out;
  std::span<const double> uniform;
  if (held.settings.noise == 0.0) {
    out.columns.push_back({"clean", before_noise});
  } else {
    // The uniform noise is the engine's own: it is what a quiet run lacks.
    synth_settings quiet = held.settings;
    // Both noise sources are switched off and all else is kept, so subtracting this run leaves the
    // uniform noise alone: 0.52 before noise less 0.50 quiet gives 0.02.
    quiet.noise = 0.0;
    quiet.labelled_noise = noise_settings{};
    const synth_record clean = synthesize_record(quiet, ground_truth::skip);
    const std::span<const double> quiet_samples = clean.samples().first(count);
    out.owned.reserve(2);
    out.owned.emplace_back(quiet_samples.begin(), quiet_samples.end());
    std::vector<double>& noise_only = out.owned.emplace_back(count);
    for (std::size_t k = 0; k < count; ++k) noise_only[k] = before_noise[k] - quiet_samples[k];
    out.columns.push_back({"clean", out.owned[0]});
    uniform = noise_only;
  }
  const noise_parts& noise = record.noise.noise;
  for (std::size_t i = 0; i < noise.components.size(); ++i) {
    out.columns.push_back({std::string(noise_component_name(noise.components[i])),
                           std::span<const double>(noise.parts[i]).first(count)});
  }
  // Same condition as the branch that filled the span; otherwise it is empty and gets no column.
  if (held.settings.noise != 0.0) out.columns.push_back({"uniform", uniform});
  return out;
}

}  // namespace dalvo::python
