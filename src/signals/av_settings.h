// av_settings: what a user sets of the AV-conduction rhythms (first-degree
// block, Mobitz I and II, complete block, junctional rhythm), each value
// unset until given, with its default and range, and the parsers of the
// texts of the ratio and focus settings.
//
// A conduction ratio is written as the field writes it, P waves to QRS
// complexes: 4:3 is a group of four P waves of which three are conducted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dalvo {

struct conduction_ratio {
  int p_waves = 4;    // P waves in a group
  int conducted = 3;  // of them conducted, the first ones of the group
  friend bool operator==(const conduction_ratio&, const conduction_ratio&) = default;
};

// Where the escape rhythm of a complete block arises: the AV junction
// (narrow QRS, beats labelled j) or the ventricles (wide QRS, labelled E).
enum class escape_focus : std::uint8_t { junctional, ventricular };

// The P wave of a junctional rhythm's beats: none (hidden in the QRS), or
// inverted (retrograde: negative in II, III and aVF) just before the QRS.
enum class junctional_p_wave : std::uint8_t { none, inverted };

// The inclusive ranges and the defaults.
struct av_range {
  double lo, hi;
};
inline constexpr av_range avb1_pr_range{210.0, 400.0};        // ms, at 60 bpm
inline constexpr av_range escape_rate_range{30.0, 60.0};      // bpm
inline constexpr av_range junctional_rate_range{40.0, 60.0};  // bpm
inline constexpr int most_p_waves_in_a_group = 8;
inline constexpr double default_avb1_pr_ms = 280.0;
inline constexpr conduction_ratio default_wenckebach_ratio{4, 3};
inline constexpr conduction_ratio default_mobitz2_ratio{3, 2};
inline constexpr double default_escape_rate = 40.0;
inline constexpr double default_junctional_rate = 50.0;

struct av_settings {
  std::optional<double> avb1_pr_ms;               // PR of first-degree block at 60 bpm
  std::optional<conduction_ratio> wenckebach;     // N:(N-1), 3 <= N <= 8
  std::optional<conduction_ratio> mobitz2;        // N:M, 1 <= M < N <= 8
  std::optional<escape_focus> escape;             // of complete block
  std::optional<double> escape_rate;              // bpm, of complete block
  std::optional<double> junctional_rate;          // bpm, of junctional rhythm
  std::optional<junctional_p_wave> junctional_p;  // of junctional rhythm

  double first_degree_pr_ms() const { return avb1_pr_ms.value_or(default_avb1_pr_ms); }
  conduction_ratio wenckebach_ratio() const {
    return wenckebach.value_or(default_wenckebach_ratio);
  }
  conduction_ratio mobitz2_ratio() const { return mobitz2.value_or(default_mobitz2_ratio); }
  escape_focus escape_origin() const { return escape.value_or(escape_focus::junctional); }
  double escape_bpm() const { return escape_rate.value_or(default_escape_rate); }
  double junctional_bpm() const { return junctional_rate.value_or(default_junctional_rate); }
  junctional_p_wave junctional_p_shape() const {
    return junctional_p.value_or(junctional_p_wave::none);
  }

  friend bool operator==(const av_settings&, const av_settings&) = default;
};

// "4:3": a Mobitz I group, N P waves of which N-1 are conducted, 3 <= N <= 8.
std::optional<std::string> parse_wenckebach_ratio(std::string_view option, std::string_view text,
                                                  std::optional<conduction_ratio>& out);
// "3:2", "2:1": N P waves of which M are conducted, 1 <= M < N <= 8.
std::optional<std::string> parse_mobitz2_ratio(std::string_view option, std::string_view text,
                                               std::optional<conduction_ratio>& out);
// "junctional" or "ventricular".
std::optional<std::string> parse_escape_focus(std::string_view option, std::string_view text,
                                              std::optional<escape_focus>& out);

// "none" or "inverted".
std::optional<std::string> parse_junctional_p(std::string_view option, std::string_view text,
                                              std::optional<junctional_p_wave>& out);

// The texts as a user would type them back ("" while unset).
std::string conduction_ratio_text(const std::optional<conduction_ratio>& r);
std::string escape_focus_text(const std::optional<escape_focus>& f);
std::string junctional_p_text(const std::optional<junctional_p_wave>& p);

}  // namespace dalvo
