// heart_settings: the clinical quantities that shape the heart's beats.
//
// The settings a user gives are a heart_request: the leads to record (none:
// the classic one-lead model, and no heart at all) and each clinical value,
// unset until given. resolve() fills the defaults, which lie in the normal
// ranges of adult physiology at every rate from 40 to 180 bpm. A
// bundle-branch block and ST levels are off unless given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heart/leads.h"

namespace dalvo::heart {

// How QT follows the RR interval (RR in seconds, QT and QTc in seconds):
//   fridericia  QT = QTc RR^(1/3)
//   bazett      QT = QTc RR^(1/2)
//   framingham  QT = QTc - 0.154 (1 - RR)
enum class qt_law { fridericia, bazett, framingham };

std::string_view qt_law_name(qt_law law);
std::optional<qt_law> qt_law_named(std::string_view name);

// The inclusive range of a clinical setting.
struct setting_range {
  double lo, hi;
};
inline constexpr setting_range pr_range{100.0, 350.0};    // ms, at 60 bpm
inline constexpr setting_range qrs_range{60.0, 200.0};    // ms
inline constexpr setting_range qtc_range{300.0, 600.0};   // ms
inline constexpr setting_range axis_range{-90.0, 180.0};  // degrees
inline constexpr setting_range st_range{-1.0, 1.0};       // mV at J + 60 ms

// Which bundle branch does not conduct: none, the left or the right one.
enum class bundle_branch_block : std::uint8_t { none, left, right };

std::string_view bundle_branch_block_name(bundle_branch_block block);  // "", "left", "right"
// "none", "left" or "right"; nothing for any other name.
std::optional<bundle_branch_block> bundle_branch_block_named(std::string_view name);

// The ST level asked for in each lead (indexed by heart::lead), in mV at
// J + 60 ms; unset leads keep their own.
using st_levels = std::array<std::optional<double>, lead_kind_count>;

// Reads "II=0.2,III=0.2,aVF=0.2": lead names (leads.h) with their levels
// in st_range, each lead once. The reason, naming `setting` (and the known
// leads when a name is unknown), when the text is not such a list.
std::optional<std::string> parse_st_levels(std::string_view setting, std::string_view text,
                                           st_levels& out);
// The levels as parse_st_levels reads them back, in lead order ("" when none).
std::string st_levels_text(const st_levels& levels);
bool any_st_level(const st_levels& levels);

struct heart_settings {
  double pr_ms = 160.0;   // PR interval at 60 bpm (P onset to QRS onset)
  double qrs_ms = 90.0;   // QRS duration, the same at every rate
  double qtc_ms = 400.0;  // corrected QT
  qt_law law = qt_law::fridericia;
  double axis_deg = 60.0;  // frontal QRS axis
  bundle_branch_block bbb = bundle_branch_block::none;
  st_levels st{};

  friend bool operator==(const heart_settings&, const heart_settings&) = default;
};

// The heart's settings as a user gives them.
struct heart_request {
  std::vector<lead> leads;  // empty: no heart (the classic model)
  std::optional<double> pr_ms, qrs_ms, qtc_ms, axis_deg;
  std::optional<qt_law> law;
  bundle_branch_block bbb = bundle_branch_block::none;
  st_levels st{};

  bool in_use() const { return !leads.empty(); }
  // Whether any clinical value is given (they need leads).
  bool any_clinical() const {
    return pr_ms || qrs_ms || qtc_ms || axis_deg || law || bbb != bundle_branch_block::none ||
           any_st_level(st);
  }
  heart_settings resolve() const;

  friend bool operator==(const heart_request&, const heart_request&) = default;
};

}  // namespace dalvo::heart
