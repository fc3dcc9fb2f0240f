// live_settings: the settings a monitor serves, as JSON, and changes to
// them from JSON, through the one settings table.
//
// The settings in force are the start-up values with the overrides given
// (on the command line, then by each accepted change) applied in the
// table's order; an override of null goes back to the start-up value. The
// names, ranges and one-line messages are those of dalvo-synth: a change is
// checked whole, and a refused change changes nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "signals/synth_settings.h"

namespace dalvo::monitor {

// Setting name to the value's text, as a user would type it.
using setting_overrides = std::map<std::string, std::string>;

// Whether a table row is a setting of a live stream (not the length of a
// record nor the RR series' span, which a stream does not have).
bool is_live_setting(std::string_view name);

// The settings these overrides give, or the first one-line reason why not.
std::variant<synth_settings, std::string> settings_from(const setting_overrides& overrides);

// The live settings as one JSON object: every live row by name, numbers as
// JSON numbers, texts as strings, rows not set as null.
std::string settings_json(const synth_settings& settings);

// What the page offers and names, from the tool's own tables, so that a
// rhythm added to the tool appears on the page without a change to it:
//   {"rhythms": [{"name": "af", "label": "AFIB", "title": "Atrial
//   fibrillation", "alarm": null, "needs_leads": false}, ...]}
// sinus first; "alarm" is the banner a monitor raises while the rhythm is
// in force (e.g. "V-TACH" for ventricular tachycardia), or null;
// "needs_leads": only a stream of leads (the heart's) can have it.
std::string choices_json();

// A change: the overrides after `body` (a JSON object of settings) and the
// settings they give; or the one-line reason for refusing it.
struct accepted_change {
  setting_overrides overrides;
  synth_settings settings;
};
std::variant<accepted_change, std::string> apply_change(const setting_overrides& overrides,
                                                        std::string_view body);

}  // namespace dalvo::monitor
