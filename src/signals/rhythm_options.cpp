// Parsing of the rhythm options' texts.
#include "signals/rhythm_options.h"

#include <algorithm>
#include <cmath>

#include "common/number_text.h"
#include "common/text_fields.h"

namespace dalvo {
namespace {

// The message quotes the option's whole text, while `why` narrows it to the item at fault. Every
// failing return below goes through here, so all of them read alike.
std::string bad(std::string_view option, std::string_view text, std::string_view why) {
  return "invalid " + std::string(option) + " '" + std::string(text) + "': " + std::string(why);
}

}  // namespace

// The table is static, so the span, and the row pointers and references the functions below take
// from it, stay valid for the whole run. Row order matters: sinus must stay first because
// `rhythm_of` falls back to the front row, and `rhythm_names_text` lists the names in this order.
std::span<const rhythm_name> rhythm_table() {
  // BI and BIII are this project's own labels: the common list has only BII.
  static constexpr rhythm_name table[] = {
      {rhythm_kind::sinus, "sinus", "N", "Sinus rhythm", "sinus", false},
      {rhythm_kind::atrial_fibrillation, "af", "AFIB", "Atrial fibrillation", "AF", false},
      {rhythm_kind::atrial_flutter, "afl", "AFL", "Atrial flutter", "flutter", true},
      {rhythm_kind::ventricular_tachycardia, "vt", "VT", "Ventricular tachycardia", "VT", true},
      {rhythm_kind::bigeminy, "bigeminy", "B", "Ventricular bigeminy", "bigeminy", false},
      {rhythm_kind::trigeminy, "trigeminy", "T", "Ventricular trigeminy", "trigeminy", false},
      {rhythm_kind::first_degree_block, "avb1", "BI", "First-degree AV block", "1st-degree block",
       true},
      {rhythm_kind::wenckebach, "wenckebach", "BII", "Second-degree AV block, Mobitz I",
       "Wenckebach", true},
      {rhythm_kind::mobitz2, "mobitz2", "BII", "Second-degree AV block, Mobitz II", "Mobitz II",
       true},
      {rhythm_kind::complete_block, "chb", "BIII", "Complete heart block", "complete block", true},
      {rhythm_kind::junctional, "junctional", "NOD", "Junctional rhythm", "junctional", true},
  };
  return table;
}

// The match is exact, so case and stray spaces count.
const rhythm_name* find_rhythm(std::string_view name) {
  for (const rhythm_name& r : rhythm_table()) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const rhythm_name& rhythm_of(rhythm_kind k) {
  for (const rhythm_name& r : rhythm_table()) {
    if (r.kind == k) return r;
  }
  // A kind without a row gets the sinus row, so the reference returned always points at a real
  // row.
  return rhythm_table().front();
}

std::string rhythm_names_text() {
  const auto table = rhythm_table();
  std::string text;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The last name is joined by " or " and the ones before it by commas, so three names read "a,
    // b or c"; a single name gets no separator.
    if (i > 0) text += i + 1 == table.size() ? " or " : ", ";
    text += table[i].name;
  }
  return text;
}

// The labels are string literals of the table: null-terminated.
const char* rhythm_label(rhythm_kind k) { return rhythm_of(k).label.data(); }

std::string_view rhythm_words_of(std::string_view label) {
  const rhythm_name* first = nullptr;
  for (const rhythm_name& r : rhythm_table()) {
    if (r.label != label) continue;
    // BII stands for Mobitz I and II alike: a record tells only the label,
    // so its words name what the two have in common.
    if (first != nullptr) return "second-degree AV block";
    // The search goes on after a match, since only a later row can show that the label is shared.
    // For "BII" the wenckebach row is kept here and the mobitz2 row then triggers the common
    // wording.
    first = &r;
  }
  // An unknown label comes back as the caller's own view, so that result lives only as long as the
  // caller's text.
  return first != nullptr ? first->words : label;
}

// The variable setting is stored as 0, so it can't be used as a factor; its smallest drawn ratio,
// 2, stands in. With the defaults a wave lasts 60 / 300 = 0.2 s and 2:1 gives 0.4 s; 4:1 would
// give 0.8 s.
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

// Items gather in a local list that is moved to `out` only once all of them have passed, so a
// failure leaves `out` as it was. The other list parsers below do the same.
std::optional<std::string> parse_rhythm_episodes(std::string_view option, std::string_view text,
                                                 std::vector<rhythm_episode>& out) {
  std::vector<rhythm_episode> episodes;
  for (const std::string_view item : split_fields(text, ',')) {
    const auto fields = split_fields(item, ':');
    if (fields.size() != 2) return bad(option, text, "expected NAME:SECONDS[,NAME:SECONDS...]");
    rhythm_episode e;
    if (const rhythm_name* known = find_rhythm(fields[0])) {
      e.kind = known->kind;
    } else {
      return bad(option, text,
                 "rhythm '" + std::string(fields[0]) + "' is not " + rhythm_names_text());
    }
    const auto seconds = parse_real(fields[1]);
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused along with zero and negative lengths.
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
  for (const std::string_view item : split_fields(text, ',')) {
    const auto fields = split_fields(item, ':');
    if (fields.size() != 2) return bad(option, text, "expected SECONDS:BPM[,SECONDS:BPM...]");
    const auto t = parse_real(fields[0]);
    const auto bpm = parse_real(fields[1]);
    if (!t || *t < 0.0) {
      return bad(option, text, "time '" + std::string(fields[0]) + "' is not a number >= 0");
    }
    // Both limits are themselves allowed. The floor also keeps 60 / bpm, the interval the plan
    // derives from a rate, at 6 s or less.
    if (!bpm || *bpm < 10.0 || *bpm > 200.0) {
      return bad(option, text, "rate '" + std::string(fields[1]) + "' is not within 10..200 bpm");
    }
    // Equal times are refused too: `scheduled_rate` divides by the gap between neighbouring
    // points, which must not be zero.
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
  for (const std::string_view item : split_fields(text, ',')) {
    const std::optional<std::int64_t> v = parse_whole(item);
    if (!v || *v < 1) {
      return bad(option, text, "'" + std::string(item) + "' is not a beat number >= 1");
    }
    beats.push_back(*v);
  }
  // `std::unique` drops only adjacent duplicates, so the sort comes first: "25,10,25" becomes 10,
  // 25. The rhythm plan also needs ascending order, as it walks the list with a place that never
  // moves back.
  std::sort(beats.begin(), beats.end());
  beats.erase(std::unique(beats.begin(), beats.end()), beats.end());
  out = std::move(beats);
  return std::nullopt;
}

std::optional<std::string> set_beat_list(std::string_view option,
                                         std::span<const std::int64_t> beats,
                                         std::vector<std::int64_t>& out) {
  std::string text;
  // The numbers are joined before any is checked, so that a message can quote the full list as
  // `parse_beat_list` would: {10, 0} is reported as '10,0' with '0' at fault. An empty list passes
  // and clears `out`.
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
  // Comparing with the text that `flutter_conduction_text` writes keeps reading and writing in
  // step: whatever is accepted here prints back unchanged.
  for (const int c : {2, 3, 4, flutter_conduction_variable}) {
    if (text == flutter_conduction_text(c)) {
      out = c;
      return std::nullopt;
    }
  }
  return bad(option, text, "not 2:1, 3:1, 4:1 or variable");
}

std::string flutter_conduction_text(int conduction) {
  return conduction == flutter_conduction_variable ? "variable" : std::to_string(conduction) + ":1";
}

std::optional<std::string> parse_beat_probability(std::string_view option, std::string_view text,
                                                  double& out) {
  const auto p = parse_real(text);
  if (!p || *p < 0.0 || *p > 1.0) return bad(option, text, "not a probability within 0..1");
  out = *p;
  return std::nullopt;
}

// The points must be in strictly ascending time, as `parse_rate_schedule` leaves them. For
// "0:60,120:150" at t = 30 the rate is 60 + 90 * (30 / 120) = 82.5 bpm.
double scheduled_rate(const std::vector<rate_point>& schedule, double steady_bpm, double t) {
  if (schedule.empty()) return steady_bpm;
  if (t <= schedule.front().time_s) return schedule.front().bpm;
  for (std::size_t i = 1; i < schedule.size(); ++i) {
    const rate_point& a = schedule[i - 1];
    const rate_point& b = schedule[i];
    // The earlier tests have ruled out t before `a`, so the fraction runs from 0 up to but not
    // including 1. A time exactly on an inner point falls to the next segment with fraction 0 and
    // gives that point's own rate.
    if (t < b.time_s) return a.bpm + (b.bpm - a.bpm) * ((t - a.time_s) / (b.time_s - a.time_s));
  }
  return schedule.back().bpm;
}

}  // namespace dalvo
