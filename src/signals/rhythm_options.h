// rhythm_options: what a user asks of the heart rhythm beyond one steady
// sinus rhythm: ectopic beats, rhythm episodes and a heart-rate schedule;
// and the parsers of their option texts.
//
// Each parser takes the text a user typed and either fills the options or
// returns the one-line message a tool prints (without the program name),
// naming the setting as the settings table does ("invalid pvc_at '0': ...").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signals/av_settings.h"

namespace dalvo {

enum class rhythm_kind : std::uint8_t {
  sinus,
  atrial_fibrillation,
  atrial_flutter,
  ventricular_tachycardia,
  bigeminy,            // a premature ventricular beat after every sinus beat
  trigeminy,           // a premature ventricular beat after every two sinus beats
  first_degree_block,  // avb1
  wenckebach,          // second-degree, Mobitz I
  mobitz2,             // second-degree, Mobitz II
  complete_block,      // chb, third-degree
  junctional,
};

// One rhythm an episode can name. The table of them is the one place a
// rhythm's names live: the option parser, the annotations, the help, the
// plots' captions and the live monitor's rhythm control all read it, so a
// rhythm added to it appears everywhere at once.
struct rhythm_name {
  rhythm_kind kind;
  std::string_view name;   // as --rhythm takes it: "af"
  std::string_view label;  // as its annotations carry it: "AFIB"
  std::string_view title;  // in words, as a monitor shows it: "Atrial fibrillation"
  std::string_view words;  // as a plot's caption says it: "AF"
  bool needs_leads;        // drawn by the heart of leads only (not the classic model)
};

// Every rhythm, sinus first.
std::span<const rhythm_name> rhythm_table();
// The row of `name` as --rhythm takes it, or null.
const rhythm_name* find_rhythm(std::string_view name);
const rhythm_name& rhythm_of(rhythm_kind k);
// The names in words for a message: "sinus or af", "sinus, af or vt".
std::string rhythm_names_text();
// The caption words of an annotation's label ("AFL" -> "flutter"; "BII",
// which Mobitz I and II share, -> "second-degree AV block"); the label
// itself when unknown.
std::string_view rhythm_words_of(std::string_view label);

// The label a rhythm annotation carries: "N", "AFIB", "AFL", "VT", "B", "T", "BI", ...
const char* rhythm_label(rhythm_kind k);
// Whether the AV node's conduction (av_conduction.h) makes this rhythm's beats.
constexpr bool is_av_rhythm(rhythm_kind k) {
  return k == rhythm_kind::first_degree_block || k == rhythm_kind::wenckebach ||
         k == rhythm_kind::mobitz2 || k == rhythm_kind::complete_block ||
         k == rhythm_kind::junctional;
}

// How the ventricles follow the flutter waves: every 2nd, 3rd or 4th wave
// conducts, or a ratio drawn beat by beat (flutter_conduction_variable).
inline constexpr int flutter_conduction_variable = 0;
inline constexpr double default_flutter_bpm = 300.0;  // F waves a minute
inline constexpr int default_flutter_conduction = 2;  // 2:1
inline constexpr double default_vt_bpm = 170.0;
// A run of ventricular tachycardia has at least this many beats.
inline constexpr int shortest_vt_run = 3;

struct rhythm_episode {
  rhythm_kind kind = rhythm_kind::sinus;
  double seconds = 0.0;
  friend bool operator==(const rhythm_episode&, const rhythm_episode&) = default;
};

struct rate_point {
  double time_s = 0.0;
  double bpm = 60.0;
  friend bool operator==(const rate_point&, const rate_point&) = default;
};

struct rhythm_options {
  double pvc_probability = 0.0;         // per sinus beat
  double pac_probability = 0.0;         // per sinus beat
  std::vector<std::int64_t> pvc_beats;  // beat numbers (1 = the first R), ascending
  std::vector<std::int64_t> pac_beats;
  std::vector<rhythm_episode> episodes;  // in order; empty: sinus throughout
  std::vector<rate_point> hr_schedule;   // times ascending; empty: the steady rate
  // The rates and ratio of their rhythms' episodes; unset: the defaults above.
  std::optional<double> flutter_bpm;
  std::optional<int> flutter_conduction;  // 2, 3, 4 or flutter_conduction_variable
  std::optional<double> vt_bpm;

  double flutter_rate() const { return flutter_bpm.value_or(default_flutter_bpm); }
  int conduction() const { return flutter_conduction.value_or(default_flutter_conduction); }
  double vt_rate() const { return vt_bpm.value_or(default_vt_bpm); }
  // The shortest interval between ventricular beats in flutter, seconds: the
  // conduction's ratio (2 when variable) of F-wave periods.
  double fastest_flutter_rr() const;
  // Whether an episode of this rhythm is asked for.
  bool has_episode_of(rhythm_kind k) const;
  av_settings av;  // the AV rhythms' own settings, unset: their defaults

  // Whether anything here asks for the rhythm model at all.
  bool in_use() const {
    return pvc_probability > 0.0 || pac_probability > 0.0 || !pvc_beats.empty() ||
           !pac_beats.empty() || !episodes.empty() || !hr_schedule.empty();
  }
  // The episodes' total length, seconds (0 without episodes).
  double episodes_total() const;

  friend bool operator==(const rhythm_options&, const rhythm_options&) = default;
};

// "sinus:60,af:30,vt:5": names from rhythm_table(), lengths in seconds > 0.
std::optional<std::string> parse_rhythm_episodes(std::string_view option, std::string_view text,
                                                 std::vector<rhythm_episode>& out);
// "0:60,120:150,300:70": times >= 0 strictly ascending, rates 10..200 bpm.
std::optional<std::string> parse_rate_schedule(std::string_view option, std::string_view text,
                                               std::vector<rate_point>& out);
// "10,25": beat numbers >= 1, given in any order, kept ascending and unique.
std::optional<std::string> parse_beat_list(std::string_view option, std::string_view text,
                                           std::vector<std::int64_t>& out);
// The same from the beat numbers themselves (a program's list): each >= 1,
// kept ascending and unique.
std::optional<std::string> set_beat_list(std::string_view option,
                                         std::span<const std::int64_t> beats,
                                         std::vector<std::int64_t>& out);
// "2:1", "3:1", "4:1" or "variable".
std::optional<std::string> parse_flutter_conduction(std::string_view option, std::string_view text,
                                                    std::optional<int>& out);
std::string flutter_conduction_text(int conduction);

// A probability per beat, 0..1.
std::optional<std::string> parse_beat_probability(std::string_view option, std::string_view text,
                                                  double& out);

// The mean heart rate of a schedule at time t: straight lines between the
// points, the first rate before the first point and the last after the last.
double scheduled_rate(const std::vector<rate_point>& schedule, double steady_bpm, double t);

}  // namespace dalvo
