// synth_settings: everything that decides one synthesis, set by name.
//
// dalvo-synth's options, batch variations and the Python package's keyword
// arguments all set the same record through the same table, so a setting has
// one name, one range and one error message wherever it is given. Adding a
// setting is adding one row to the table in synth_settings.cpp (and a field
// here).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/number_text.h"
#include "common/rate_settings.h"
#include "heart/heart_settings.h"
#include "signals/noise.h"
#include "signals/record_view.h"
#include "signals/rhythm_options.h"
#include "synthesis/ecg_gen.h"

namespace dalvo {

// The settings of one synthesis, with the service's start-up values.
// The four a controller sets (hr, lf, hf, ratio) are the service's own
// record, so they mean the same here as on the wire.
struct synth_settings : rate_settings {
  synth_settings() : rate_settings(start_up_rates) {}

  double hrstd = 1.0;  // heart-rate standard deviation, beats per minute
  double noise = 0.0;  // amplitude of the additive uniform noise, mV
  std::int64_t seed = 1;
  std::int64_t series_beats = 256;  // beats the model's RR series spans at least
  std::int64_t rate = 256;          // samples per second

  // The record's length, at most one of the two; neither: the whole run.
  std::optional<std::int64_t> beats;  // exactly this many R peaks
  std::optional<double> duration;     // exactly round(duration x rate) samples

  rhythm_options rhythm;  // ectopic beats, episodes, rate schedule: off by default

  // Baseline wander, mains, muscle and electrode-motion noise, dosed in mV
  // or by an SNR, from their own generator (signals/noise.h); all off.
  noise_settings labelled_noise;

  // The physiological heart in several leads (heart/heart_settings.h):
  // unset, the classic one-lead model.
  heart::heart_request heart;

  // When the record starts, as EDF+ and WFDB headers say it (the fixed
  // 2000-01-01 00:00:00 unless given).
  record_start start;

  friend bool operator==(const synth_settings&, const synth_settings&) = default;
};

// Whether the beats of these settings come in more than one class, so the
// annotation CSV gives each beat's label: a rhythm setting, or a
// bundle-branch block (whose beats are L or R).
inline bool labels_beat_classes(const synth_settings& s) {
  return s.rhythm.in_use() || s.heart.bbb != heart::bundle_branch_block::none;
}

enum class setting_kind {
  real,   // a complete, finite decimal number
  whole,  // a complete whole number
  text,   // a text the row parses itself (store_text), not set until given
};

// What --help says of a row beside its text: the range in words where lo..hi
// does not say it all (empty: lo to hi), and the default in words where the
// start-up value does not show it, for a row left unset at the start
// (empty: "off").
struct setting_words {
  constexpr setting_words(const char* range_text = "") : range(range_text) {}
  constexpr setting_words(const char* range_text, const char* unset_text)
      : range(range_text), unset(unset_text) {}
  std::string_view range;
  std::string_view unset;
};

// One row of the settings table.
struct setting_def {
  std::string_view name;        // as an option (--name), a column or a keyword
  std::string_view value_name;  // what the value is, for --help ("BPM")
  std::string_view group;       // the heading --help lists it under
  std::string_view help;        // what it sets, without its range or default
  setting_kind kind;
  double lo, hi;        // the inclusive range
  setting_words words;  // its range and default in words, where needed
  void (*store)(synth_settings&, double value);
  double (*load)(const synth_settings&);
  // Text rows: parse and store, returning the one-line reason on failure;
  // and the value as text ("" while not set: describe_settings leaves it out).
  std::optional<std::string> (*store_text)(synth_settings&, std::string_view text) = nullptr;
  std::string (*load_text)(const synth_settings&) = nullptr;
  // Number rows that may stay unset: whether the value is given (load gives
  // 0 while not; describe_settings leaves it out). Empty: always set.
  bool (*is_set)(const synth_settings&) = nullptr;
  // Text rows that hold beat numbers: the list itself, for a program that
  // holds it as a list (set_setting_value). A text row that holds one number
  // (a probability) has `store` and `load` instead, over lo..hi.
  std::optional<std::string> (*store_list)(synth_settings&,
                                           std::span<const std::int64_t>) = nullptr;
  std::vector<std::int64_t> (*load_list)(const synth_settings&) = nullptr;
};

// Every setting, in the order --help lists them. A name has lower-case
// letters and underscores only (an option spells the underscores as dashes).
std::span<const setting_def> setting_table();

// The row of a setting, or nullptr.
const setting_def* find_setting(std::string_view name);

// Parses value_text as the setting's kind, checks its range and stores it.
// Returns the reason when it cannot, as one line naming the setting
// ("hr must be between 10 and 200"); `settings` is then unchanged.
std::optional<std::string> set_setting(synth_settings& settings, std::string_view name,
                                       std::string_view value_text);

// A setting's value as a program holds it (the Python package's keywords):
// a whole number, a real number, a list of beat numbers or a text.
using setting_value = std::variant<std::int64_t, double, std::vector<std::int64_t>, std::string>;

// The type a row's values have: whole and real for the number rows (and real
// for the text rows that hold one number), list for the beat lists, text for
// the rest.
enum class value_type { whole, real, list, text };
value_type value_type_of(const setting_def& row);

// set_setting for a typed value, with no text in between: a whole number
// row takes an integer or a real that is one, a real row any finite number,
// a list row a list, a text row a text. The same checks and messages as
// set_setting ("hr must be between 10 and 200"); `settings` is unchanged on
// failure.
std::optional<std::string> set_setting_value(synth_settings& settings, std::string_view name,
                                             const setting_value& value);

// The value in force, typed as set_setting_value takes it; nothing for a
// row that is not set.
std::optional<setting_value> setting_value_of(const setting_def& row,
                                              const synth_settings& settings);

// The rules that tie several settings together, checked once all are set.
// Returns the first one broken, as one line.
std::optional<std::string> check_settings(const synth_settings& settings);

// The settings as one line of name=value pairs in table order, those not set
// left out, each number in the shortest form that reads back to the same
// value: "hr=60 lf=0.1 hf=0.25 ratio=0.5 hrstd=1 noise=0 seed=1
// series_beats=256 rate=256" (one line).
std::string describe_settings(const synth_settings& settings);

// A setting's value as describe_settings writes it; "" for a row not set.
std::string setting_value_text(const setting_def& row, const synth_settings& settings);

// Every real setting reads as parse_real, every whole one as parse_whole, and
// describe_settings writes numbers as shortest_number_text (common/number_text.h).

// Beyond this the vectors of a run grow past a few hundred MiB.
inline constexpr int max_series_length = 1 << 22;

// Whether the RR series of these parameters is at most max_series_length.
bool series_fits(const ecg_params& p);

// The engine parameters of the whole run these settings describe (the
// record's length settings aside).
ecg_params engine_params(const synth_settings& settings);

}  // namespace dalvo
