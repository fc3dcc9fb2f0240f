// Parsing of the rhythm options' texts.
#include "signals/rhythm_options.h"

#include <algorithm>
#include <cmath>

#include "common/number_text.h"

namespace dalvo {
namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string bad(std::string_view option, std::string_view text, std::string_view why) {
  return "invalid " + std::string(option) + " '" + std::string(text) + "': " + std::string(why);
}

}  // namespace

namespace {

constexpr rhythm_names names[] = {
    {rhythm_kind::sinus, "sinus", "N", "sinus", false},
    {rhythm_kind::atrial_fibrillation, "af", "AFIB", "AF", false},
    {rhythm_kind::atrial_flutter, "afl", "AFL", "flutter", true},
    {rhythm_kind::ventricular_tachycardia, "vt", "VT", "VT", true},
    {rhythm_kind::bigeminy, "bigeminy", "B", "bigeminy", false},
    {rhythm_kind::trigeminy, "trigeminy", "T", "trigeminy", false},
};

std::string known_rhythms() {
  std::string t;
  for (const rhythm_names& n : names) t += (t.empty() ? "" : ", ") + std::string(n.option);
  return t;
}

}  // namespace

std::span<const rhythm_names> rhythm_table() { return names; }

const rhythm_names& names_of(rhythm_kind k) {
  for (const rhythm_names& n : names)
    if (n.kind == k) return n;
  return names[0];
}

std::optional<rhythm_kind> rhythm_named(std::string_view option) {
  for (const rhythm_names& n : names)
    if (n.option == option) return n.kind;
  return std::nullopt;
}

std::string_view rhythm_words_of(std::string_view label) {
  for (const rhythm_names& n : names)
    if (label == n.label) return n.words;
  return label;
}

const char* rhythm_label(rhythm_kind k) { return names_of(k).label; }

double rhythm_options::fastest_flutter_rr() const {
  const int c = conduction();
  return (60.0 / flutter_rate()) * (c == flutter_conduction_variable ? 2 : c);
}

bool rhythm_options::has_episode_of(rhythm_kind k) const {
  return std::any_of(episodes.begin(), episodes.end(),
                     [&](const rhythm_episode& e) { return e.kind == k; });
}

double rhythm_options::episodes_total() const {
  double total = 0.0;
  for (const auto& e : episodes) total += e.seconds;
  return total;
}

std::optional<std::string> parse_rhythm_episodes(std::string_view option, std::string_view text,
                                                 std::vector<rhythm_episode>& out) {
  std::vector<rhythm_episode> episodes;
  for (const std::string_view item : split(text, ',')) {
    const auto fields = split(item, ':');
    if (fields.size() != 2) return bad(option, text, "expected NAME:SECONDS[,NAME:SECONDS...]");
    rhythm_episode e;
    const std::optional<rhythm_kind> kind = rhythm_named(fields[0]);
    if (!kind) {
      return bad(option, text,
                 "rhythm '" + std::string(fields[0]) + "' is not one of " + known_rhythms());
    }
    e.kind = *kind;
    const auto seconds = parse_real(fields[1]);
    if (!seconds || !(*seconds > 0.0)) {
      return bad(
          option, text,
          "episode length '" + std::string(fields[1]) + "' is not a number of seconds above 0");
    }
    e.seconds = *seconds;
    episodes.push_back(e);
  }
  out = std::move(episodes);
  return std::nullopt;
}

std::optional<std::string> parse_rate_schedule(std::string_view option, std::string_view text,
                                               std::vector<rate_point>& out) {
  std::vector<rate_point> points;
  for (const std::string_view item : split(text, ',')) {
    const auto fields = split(item, ':');
    if (fields.size() != 2) return bad(option, text, "expected SECONDS:BPM[,SECONDS:BPM...]");
    const auto t = parse_real(fields[0]);
    const auto bpm = parse_real(fields[1]);
    if (!t || *t < 0.0) {
      return bad(option, text, "time '" + std::string(fields[0]) + "' is not a number >= 0");
    }
    if (!bpm || *bpm < 10.0 || *bpm > 200.0) {
      return bad(option, text, "rate '" + std::string(fields[1]) + "' is not within 10..200 bpm");
    }
    if (!points.empty() && !(*t > points.back().time_s)) {
      return bad(option, text, "times must increase from point to point");
    }
    points.push_back({*t, *bpm});
  }
  out = std::move(points);
  return std::nullopt;
}

std::optional<std::string> parse_beat_list(std::string_view option, std::string_view text,
                                           std::vector<std::int64_t>& out) {
  std::vector<std::int64_t> beats;
  for (const std::string_view item : split(text, ',')) {
    const std::optional<std::int64_t> v = parse_whole(item);
    if (!v || *v < 1) {
      return bad(option, text, "'" + std::string(item) + "' is not a beat number >= 1");
    }
    beats.push_back(*v);
  }
  std::sort(beats.begin(), beats.end());
  beats.erase(std::unique(beats.begin(), beats.end()), beats.end());
  out = std::move(beats);
  return std::nullopt;
}

std::optional<std::string> set_beat_list(std::string_view option,
                                         std::span<const std::int64_t> beats,
                                         std::vector<std::int64_t>& out) {
  std::string text;
  for (const std::int64_t v : beats) text += (text.empty() ? "" : ",") + std::to_string(v);
  for (const std::int64_t v : beats) {
    if (v < 1) return bad(option, text, "'" + std::to_string(v) + "' is not a beat number >= 1");
  }
  std::vector<std::int64_t> sorted(beats.begin(), beats.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  out = std::move(sorted);
  return std::nullopt;
}

std::optional<std::string> parse_flutter_conduction(std::string_view option, std::string_view text,
                                                    std::optional<int>& out) {
  for (const int c : {2, 3, 4, flutter_conduction_variable}) {
    if (text == flutter_conduction_text(c)) {
      out = c;
      return std::nullopt;
    }
  }
  return bad(option, text, "not 2:1, 3:1, 4:1 or variable");
}

std::string flutter_conduction_text(int conduction) {
  return conduction == flutter_conduction_variable ? "variable"
                                                   : std::to_string(conduction) + ":1";
}

std::optional<std::string> parse_beat_probability(std::string_view option, std::string_view text,
                                                  double& out) {
  const auto p = parse_real(text);
  if (!p || *p < 0.0 || *p > 1.0) return bad(option, text, "not a probability within 0..1");
  out = *p;
  return std::nullopt;
}

double scheduled_rate(const std::vector<rate_point>& schedule, double steady_bpm, double t) {
  if (schedule.empty()) return steady_bpm;
  if (t <= schedule.front().time_s) return schedule.front().bpm;
  for (std::size_t i = 1; i < schedule.size(); ++i) {
    const rate_point& a = schedule[i - 1];
    const rate_point& b = schedule[i];
    if (t < b.time_s) return a.bpm + (b.bpm - a.bpm) * ((t - a.time_s) / (b.time_s - a.time_s));
  }
  return schedule.back().bpm;
}

}  // namespace dalvo
