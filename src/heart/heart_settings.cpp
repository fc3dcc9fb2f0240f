// The QT laws and blocks by name, the ST list and the defaults of a heart
// request.
#include "heart/heart_settings.h"

#include <algorithm>

#include "common/number_text.h"

namespace dalvo::heart {
namespace {

// Turns the heart's settings from text to values and back, and fills the values a request leaves
// unset. The name lookups try each candidate against the function that names it, so reading and
// writing share one spelling. The ST parser collects levels in a local array and returns a reason
// as text when it stops, or an empty optional on success. Its writer produces the same list form,
// in lead order.
std::string known_lead_names() {
  std::string t;
  for (int i = 0; i < lead_kind_count; ++i)
    t += (t.empty() ? "" : " ") + std::string(lead_name(static_cast<lead>(i)));
  return t;
}

}  // namespace

std::string_view qt_law_name(qt_law law) {
  switch (law) {
    case qt_law::fridericia:
      return "fridericia";
    case qt_law::bazett:
      return "bazett";
    case qt_law::framingham:
      return "framingham";
  }
  return "fridericia";
}

// A law missing from this list can be named by qt_law_name but never found here, so a new law has
// to be added in both places. The match is exact, including case.
std::optional<qt_law> qt_law_named(std::string_view name) {
  for (const qt_law law : {qt_law::fridericia, qt_law::bazett, qt_law::framingham}) {
    if (qt_law_name(law) == name) return law;
  }
  return std::nullopt;
}

std::string_view bundle_branch_block_name(bundle_branch_block block) {
  switch (block) {
    case bundle_branch_block::left:
      return "left";
    case bundle_branch_block::right:
      return "right";
    case bundle_branch_block::none:
      break;
  }
  return "";
}

std::optional<bundle_branch_block> bundle_branch_block_named(std::string_view name) {
  // "none" is the default said out loud, so that a dataset can draw it
  // beside the blocks (--sample bbb=choice:none;left;right).
  if (name == "none") return bundle_branch_block::none;
  for (const auto block : {bundle_branch_block::left, bundle_branch_block::right}) {
    if (bundle_branch_block_name(block) == name) return block;
  }
  return std::nullopt;
}

std::optional<std::string> parse_st_levels(std::string_view setting, std::string_view text,
                                           st_levels& out) {
  const std::string name(setting);
  st_levels read{};
  std::size_t pos = 0;
  // The test is <= so that an empty item after a trailing comma is still looked at: "II=0.2," has
  // size 7, pos becomes 7, and the empty item is refused for having no '='.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find(',', pos), text.size());
    const std::string_view item = text.substr(pos, end - pos);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return name + ": expected LEAD=MV, not '" + std::string(item) + "' (as II=0.2,aVF=0.2)";
    }
    const std::string_view lead_text = item.substr(0, equals);
    const auto l = lead_named(lead_text);
    if (!l) {
      return name + ": unknown lead '" + std::string(lead_text) +
             "' (the leads known: " + known_lead_names() + ")";
    }
    // A reference into the local array: an engaged slot means the lead came earlier in the list,
    // and the assignment below fills it.
    std::optional<double>& level = read[static_cast<std::size_t>(*l)];
    if (level) return name + ": lead " + std::string(lead_text) + " is named twice";
    const std::string value_text(item.substr(equals + 1));
    const auto v = parse_real(value_text);
    if (!v) {
      return name + ": " + std::string(lead_text) + " needs a number of mV, not '" + value_text +
             "'";
    }
    // Written as a negated "inside" test so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(*v >= st_range.lo && *v <= st_range.hi)) {
      return name + ": " + std::string(lead_text) + " must be between " +
             shortest_number_text(st_range.lo) + " and " + shortest_number_text(st_range.hi) +
             " mV";
    }
    level = *v;
    pos = end + 1;
  }
  // Reached only when every item was good, so a refused list leaves the caller's levels as they
  // were.
  out = read;
  return std::nullopt;
}

std::string st_levels_text(const st_levels& levels) {
  std::string t;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!levels[i]) continue;
    t += (t.empty() ? "" : ",") + std::string(lead_name(static_cast<lead>(i))) + "=" +
         shortest_number_text(*levels[i]);
  }
  return t;
}

bool any_st_level(const st_levels& levels) {
  for (const auto& level : levels) {
    if (level) return true;
  }
  return false;
}

// Unset values keep the defaults of heart_settings. The block and the ST levels are copied as they
// are, since their own empty state already means off. No range is checked here.
heart_settings heart_request::resolve() const {
  heart_settings s;
  if (pr_ms) s.pr_ms = *pr_ms;
  if (qrs_ms) s.qrs_ms = *qrs_ms;
  if (qtc_ms) s.qtc_ms = *qtc_ms;
  if (axis_deg) s.axis_deg = *axis_deg;
  if (law) s.law = *law;
  s.bbb = bbb;
  s.st = st;
  return s;
}

}  // namespace dalvo::heart
