// Live settings: the overrides, their JSON in and out.
#include "monitor/live_settings.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace dalvo::monitor {
namespace {

using json = nlohmann::json;

// The text a JSON value stands for as a setting's value: strings as they
// are, numbers as they would be typed, anything else as JSON (which the
// setting then refuses with its own message).
std::string value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_float()) return shortest_number_text(v.get<double>());
  return v.dump();
}

// The banner a bedside monitor raises while a rhythm of this annotation
// label is in force; the page raises it from the rhythm the stream carries.
const char* alarm_of_rhythm(std::string_view label) {
  static constexpr std::pair<std::string_view, const char*> alarms[] = {{"VT", "V-TACH"}};
  for (const auto& [rhythm, alarm] : alarms) {
    if (rhythm == label) return alarm;
  }
  return nullptr;
}

}  // namespace

std::string choices_json() {
  json rhythms = json::array();
  for (const rhythm_name& r : rhythm_table()) {
    const char* alarm = alarm_of_rhythm(r.label);
    rhythms.push_back({{"name", r.name},
                       {"label", r.label},
                       {"title", r.title},
                       {"alarm", alarm != nullptr ? json(alarm) : json(nullptr)},
                       {"needs_leads", r.needs_leads}});
  }
  return json{{"rhythms", rhythms}}.dump();
}

bool is_live_setting(std::string_view name) {
  return find_setting(name) != nullptr && name != "beats" && name != "duration" &&
         name != "series_beats";
}

std::variant<synth_settings, std::string> settings_from(const setting_overrides& overrides) {
  synth_settings settings;
  for (const setting_def& row : setting_table()) {
    const auto it = overrides.find(std::string(row.name));
    if (it == overrides.end()) continue;
    if (auto why = set_setting(settings, row.name, it->second)) return *why;
  }
  for (const auto& [name, text] : overrides) {
    if (!is_live_setting(name)) return "unknown setting '" + name + "'";
  }
  if (auto why = check_settings(settings)) return *why;
  return settings;
}

std::string settings_json(const synth_settings& settings) {
  json out = json::object();
  for (const setting_def& row : setting_table()) {
    if (!is_live_setting(row.name)) continue;
    const std::string name(row.name);
    const std::string text = setting_value_text(row, settings);
    if (text.empty()) {
      out[name] = nullptr;
    } else if (row.kind == setting_kind::text) {
      out[name] = text;
    } else if (row.kind == setting_kind::whole) {
      out[name] = static_cast<long long>(row.load(settings));
    } else {
      out[name] = row.load(settings);
    }
  }
  return out.dump();
}

std::variant<accepted_change, std::string> apply_change(const setting_overrides& overrides,
                                                        std::string_view body) {
  json change;
  try {
    change = json::parse(body);
  } catch (const json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    std::string what = e.what();
    if (const auto at = what.find("] "); at != std::string::npos) what.erase(0, at + 2);
    return "the settings are not valid JSON: " + what;
  }
  if (!change.is_object()) return std::string("the settings must be a JSON object");
  setting_overrides next = overrides;
  for (const auto& [name, value] : change.items()) {
    if (!is_live_setting(name)) return "unknown setting '" + name + "'";
    if (value.is_null()) {
      next.erase(name);
      continue;
    }
    const std::string text = value_text(value);
    // Each value alone first, so that the message names the value refused.
    synth_settings alone;
    if (auto why = set_setting(alone, name, text)) return *why;
    next[name] = text;
  }
  auto settings = settings_from(next);
  if (auto* why = std::get_if<std::string>(&settings)) return *why;
  // The clients' index space is the sampling rate's: it stays.
  const auto before = settings_from(overrides);
  const auto* now = std::get_if<synth_settings>(&before);
  if (now != nullptr && now->rate != std::get<synth_settings>(settings).rate) {
    return std::string("rate cannot change while the monitor runs (give --rate when starting it)");
  }
  return accepted_change{std::move(next), std::get<synth_settings>(settings)};
}

}  // namespace dalvo::monitor
