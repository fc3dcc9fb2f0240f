// The QT laws by name and the defaults of a heart request.
#include "heart/heart_settings.h"

namespace dalvo::heart {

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

std::optional<qt_law> qt_law_named(std::string_view name) {
  for (const qt_law law : {qt_law::fridericia, qt_law::bazett, qt_law::framingham}) {
    if (qt_law_name(law) == name) return law;
  }
  return std::nullopt;
}

heart_settings heart_request::resolve() const {
  heart_settings s;
  if (pr_ms) s.pr_ms = *pr_ms;
  if (qrs_ms) s.qrs_ms = *qrs_ms;
  if (qtc_ms) s.qtc_ms = *qtc_ms;
  if (axis_deg) s.axis_deg = *axis_deg;
  if (law) s.law = *law;
  return s;
}

}  // namespace dalvo::heart
