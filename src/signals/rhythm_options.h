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
  first_degree_block,  // avb1
  wenckebach,          // second-degree, Mobitz I
  mobitz2,             // second-degree, Mobitz II
  complete_block,      // chb, third-degree
  junctional,
};

// One rhythm an episode can name. The table of them is the one place a
// rhythm's names live: the option parser, the annotations, the help and the
// live monitor's rhythm control all read it, so a rhythm added to it appears
// everywhere at once.
struct rhythm_name {
  rhythm_kind kind;
  std::string_view name;   // as --rhythm takes it: "af"
  std::string_view label;  // as its annotations carry it: "AFIB"
  std::string_view title;  // in words, as a monitor shows it: "Atrial fibrillation"
};

// Every rhythm, sinus first.
std::span<const rhythm_name> rhythm_table();
// The row of `name` as --rhythm takes it, or null.
const rhythm_name* find_rhythm(std::string_view name);
const rhythm_name& rhythm_of(rhythm_kind k);
// The names in words for a message: "sinus or af", "sinus, af or vt".
std::string rhythm_names_text();

// The label a rhythm annotation carries: "N", "AFIB", "BI", ...
const char* rhythm_label(rhythm_kind k);
// Whether the AV node's conduction (av_conduction.h) makes this rhythm's beats.
constexpr bool is_av_rhythm(rhythm_kind k) {
  return k == rhythm_kind::first_degree_block || k == rhythm_kind::wenckebach ||
         k == rhythm_kind::mobitz2 || k == rhythm_kind::complete_block ||
         k == rhythm_kind::junctional;
}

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
  av_settings av;                        // the AV rhythms' own settings

  // Whether anything here asks for the rhythm model at all.
  bool in_use() const {
    return pvc_probability > 0.0 || pac_probability > 0.0 || !pvc_beats.empty() ||
           !pac_beats.empty() || !episodes.empty() || !hr_schedule.empty();
  }
  // The episodes' total length, seconds (0 without episodes).
  double episodes_total() const;
  // Whether an episode is of this rhythm.
  bool has_episode_of(rhythm_kind k) const;

  friend bool operator==(const rhythm_options&, const rhythm_options&) = default;
};

// "sinus:60,af:30,sinus:60": names from rhythm_names(), lengths in seconds > 0.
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
// A probability per beat, 0..1.
std::optional<std::string> parse_beat_probability(std::string_view option, std::string_view text,
                                                  double& out);

// The mean heart rate of a schedule at time t: straight lines between the
// points, the first rate before the first point and the last after the last.
double scheduled_rate(const std::vector<rate_point>& schedule, double steady_bpm, double t);

}  // namespace dalvo
