// Parsing of the AV-conduction settings' texts.
#include "signals/av_settings.h"

#include "common/number_text.h"

namespace dalvo {
namespace {

// Turns the option texts into optional settings and back. Each parser returns an error message on
// failure and nullopt on success, so an engaged result means the text was refused, and it writes
// out only on success. The ratio parsers share ratio_of for the shape of the text and then apply
// their own limits.
std::string bad(std::string_view option, std::string_view text, std::string_view why) {
  return "invalid " + std::string(option) + " '" + std::string(text) + "': " + std::string(why);
}

// "N:M" with two whole numbers; nothing when the text is not of that shape.
std::optional<conduction_ratio> ratio_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto n = parse_whole(text.substr(0, colon));
  const auto m = parse_whole(text.substr(colon + 1));
  // The upper bound is tested before the casts to int. Zero passes here and is left to the
  // callers' checks, while 1001:1000 is reported as a wrong shape.
  if (!n || !m || *n > 1000 || *m > 1000) return std::nullopt;
  return conduction_ratio{static_cast<int>(*n), static_cast<int>(*m)};
}

}  // namespace

std::optional<std::string> parse_wenckebach_ratio(std::string_view option, std::string_view text,
                                                  std::optional<conduction_ratio>& out) {
  const auto r = ratio_of(text);
  if (!r) return bad(option, text, "expected P:QRS, as 4:3");
  // 4:3 passes; 4:2 blocks two P waves, 2:1 has too few for the PR to lengthen within the group,
  // and 9:8 is too long.
  if (r->conducted != r->p_waves - 1 || r->p_waves < 3 || r->p_waves > most_p_waves_in_a_group) {
    return bad(option, text,
               "a Mobitz I group is N:N-1 (N P waves, the last not conducted), N from 3 to " +
                   std::to_string(most_p_waves_in_a_group));
  }
  out = r;
  return std::nullopt;
}

std::optional<std::string> parse_mobitz2_ratio(std::string_view option, std::string_view text,
                                               std::optional<conduction_ratio>& out) {
  const auto r = ratio_of(text);
  if (!r) return bad(option, text, "expected P:QRS, as 3:2");
  // At least one P must be conducted, or the loop in conduct_in_groups would never reach a
  // conducted place. 2:1 passes; 3:3 blocks nothing and is refused.
  if (r->conducted < 1 || r->conducted >= r->p_waves || r->p_waves > most_p_waves_in_a_group) {
    return bad(option, text,
               "N:M is N P waves of which M are conducted, 1 <= M < N <= " +
                   std::to_string(most_p_waves_in_a_group));
  }
  out = r;
  return std::nullopt;
}

std::optional<std::string> parse_escape_focus(std::string_view option, std::string_view text,
                                              std::optional<escape_focus>& out) {
  // The match is exact, so "Junctional" or an empty text is an error.
  if (text == "junctional") {
    out = escape_focus::junctional;
  } else if (text == "ventricular") {
    out = escape_focus::ventricular;
  } else {
    return bad(option, text, "the escape focus is junctional or ventricular");
  }
  return std::nullopt;
}

std::optional<std::string> parse_junctional_p(std::string_view option, std::string_view text,
                                              std::optional<junctional_p_wave>& out) {
  if (text == "none") {
    out = junctional_p_wave::none;
  } else if (text == "inverted") {
    out = junctional_p_wave::inverted;
  } else {
    return bad(option, text, "the P wave of junctional beats is none or inverted");
  }
  return std::nullopt;
}

std::string junctional_p_text(const std::optional<junctional_p_wave>& p) {
  // Unset stays distinct from an explicit none, although junctional_p_shape treats both alike.
  if (!p) return "";
  return *p == junctional_p_wave::none ? "none" : "inverted";
}

std::string conduction_ratio_text(const std::optional<conduction_ratio>& r) {
  if (!r) return "";
  // P waves come first, as ratio_of reads them: {4, 3} gives "4:3".
  return std::to_string(r->p_waves) + ":" + std::to_string(r->conducted);
}

std::string escape_focus_text(const std::optional<escape_focus>& f) {
  // The default focus is not filled in, so unset does not read as "junctional".
  if (!f) return "";
  return *f == escape_focus::junctional ? "junctional" : "ventricular";
}

}  // namespace dalvo
