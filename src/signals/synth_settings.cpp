// The settings table and the parsing, checking and describing built on it.
//
// Values are read strictly: a number must be complete and finite ("72x",
// "nan", "1e999" and "" are rejected) and a whole number has no fraction or
// exponent. A value out of range is an error, never clamped.
#include "signals/synth_settings.h"

#include <cmath>
#include <cstdio>

#include "heart/intervals.h"
#include "signals/av_conduction.h"
#include "synthesis/rr_series.h"

namespace dalvo {
namespace {

// The group texts are views of string literals, which last for the whole run, so the rows of
// settings_rows can hold them without owning anything. Rows of one group share the same constant.
constexpr std::string_view heart_rate_group =
    "Heart-rate settings (the service's start-up values by default)";
constexpr std::string_view run_group = "Run settings";
constexpr std::string_view length_group =
    "Length (at most one; neither: the whole run, whose length is the model's; beyond 2^22 "
    "samples the rhythm model makes the record, block by block)";
constexpr std::string_view rhythm_group = "Rhythm settings (off by default)";
// F waves of 4 to 6 Hz; the ventricular rates of tachycardia.
constexpr heart::setting_range flutter_rate_range{240.0, 360.0};
constexpr heart::setting_range vt_rate_range{120.0, 250.0};
constexpr std::string_view heart_group =
    "Heart in several leads (off by default; the others need leads; docs/heart.md)";

// What a text row gives where a number is asked for: 0 (describe_settings
// and setting_value_text give its text).
double no_number(const synth_settings&) { return 0.0; }

// The texts of the rhythm rows, as a user would type them back.
std::string number_list_text(const std::vector<std::int64_t>& v) {
  // An empty t marks the first item, which works because no number prints as an empty text: {3, 7}
  // gives "3,7". An empty list gives "", which setting_value_of and describe_settings take to mean
  // that the row is unset.
  std::string t;
  for (const std::int64_t n : v) t += (t.empty() ? "" : ",") + std::to_string(n);
  return t;
}
// A probability of 0 becomes "", so pvc and pac count as unset at 0 and stay out of the
// description, while 0.05 gives "0.05".
std::string probability_text(double p) { return p > 0.0 ? shortest_number_text(p) : ""; }
// Two episodes, sinus for 60 s and af for 30 s, give "sinus:60,af:30", the form the rhythm row
// shows as its example. No episodes give "".
std::string episodes_text(const std::vector<rhythm_episode>& v) {
  std::string t;
  for (const auto& e : v) {
    t += (t.empty() ? "" : ",") + std::string(rhythm_of(e.kind).name) + ":" +
         shortest_number_text(e.seconds);
  }
  return t;
}
// Points at 0 s with 60 bpm and at 120 s with 150 bpm give "0:60,120:150". No points give "", so
// the schedule is then left out of the description.
std::string schedule_text(const std::vector<rate_point>& v) {
  std::string t;
  for (const auto& p : v) {
    t +=
        (t.empty() ? "" : ",") + shortest_number_text(p.time_s) + ":" + shortest_number_text(p.bpm);
  }
  return t;
}

// "YYYY-MM-DDTHH:MM:SS" of a start that is not the fixed one; "" for it.
std::string start_time_text(const record_start& t) {
  // The fixed start is recognised by its value, so a user who types that very date gets the same
  // empty text as one who gives no start_time at all.
  if (t == record_start{}) return "";
  // A start that parse_start_time accepted needs 19 characters and the terminating zero, which
  // leaves room to spare. snprintf bounds the write in any case.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// A century year is a leap year only when 400 divides it: 2000 is one, 2100 is not.
bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the array without a check of its own. The caller
// tests the month first.
int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// A calendar date and time of day, in the years EDF+ can carry.
std::optional<std::string> parse_start_time(std::string_view text, record_start& out) {
  // Each refusal quotes the whole text given and adds its own reason, so the checks below need to
  // supply only the reason.
  const auto bad = [&](const char* why) {
    return "invalid start_time '" + std::string(text) + "': " + why;
  };
  // In the shape a 'd' stands for any digit, and every other character must appear exactly as
  // written. With the length fixed as well, "2024-2-29T10:00:00" and a text with a trailing "Z"
  // are both refused.
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != shape.size()) return bad("expected YYYY-MM-DDTHH:MM:SS");
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return bad("expected YYYY-MM-DDTHH:MM:SS");
  }
  // The loop above has proved that these positions hold digits, so subtracting '0' gives 0 to 9
  // without another test. At most four digits are read, so v cannot overflow: at 5 with width 2,
  // "2024-02-29T10:00:00" gives 2.
  const auto field = [&](std::size_t at, std::size_t width) {
    int v = 0;
    for (std::size_t i = at; i < at + width; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  // The offsets follow the shape: year at 0, month at 5, day at 8, hour at 11, minute at 14,
  // second at 17. A change of shape must change them too.
  record_start t{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
  if (t.year < 1985 || t.year > 2084) return bad("the year must be 1985 to 2084 (as EDF+ allows)");
  // The order of the tests matters: the month is checked before days_in_month is called, because
  // month 0 or 13 would index outside its array. 2023-02-29 is refused as that February has 28
  // days; 2024-02-29 passes.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month))
    return bad("no such date");
  // Only upper limits are needed, as two digits cannot make a negative number. Second 60 is
  // refused, so a leap second cannot be given.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return bad("no such time of day");
  // The result is written only once every check has passed, so a refused text leaves out as it
  // was.
  out = t;
  return std::nullopt;
}

constexpr std::string_view noise_group = "Noise (all off by default; docs/signals.md)";
// This one limit serves both as the upper bound in the noise rows and as the maximum handed to
// parse_amplitude_hz, which keeps the numeric and the text rows in step. The row texts that say "0
// to 5 mV" are written by hand and must be changed with it.
constexpr double max_noise_mv = 5.0;

// The noise rows are unset while off, so that a run without noise is
// described as before noise existed.
std::string amplitude_hz_text(double mv, double hz) {
  // 0.1 mV at 0.25 Hz gives "0.1:0.25", the MV:HZ form that the wander and mains rows take.
  return shortest_number_text(mv) + ":" + shortest_number_text(hz);
}
// Both ends are allowed. The limits are repeated in words in the wander row, in its range text and
// in the message passed along with this function, so the three must change together.
bool breathing_rate(double hz) { return hz >= 0.05 && hz <= 0.4; }
// Exact comparison is sound here because 50 and 60 have exact double values. A nearby value such
// as 50.1 is refused, not rounded.
bool mains_frequency(double hz) { return hz == 50.0 || hz == 60.0; }

// Rows are filled by position: name, value placeholder, group, help, kind, lo, hi, words, store,
// load, store_text, load_text, is_set, store_list, load_list. Trailing functions left out are
// null, and the code below tests is_set, store and store_list for null, so a nullptr placeholder
// must keep later ones in their places. Whole and real rows need store and load; text rows need
// store_text and load_text. Row order is also the order of describe_settings.
constexpr setting_def settings_rows[] = {
    {"hr", "BPM", heart_rate_group, "mean heart rate", setting_kind::real, hrmean_range.lo,
     hrmean_range.hi, "", [](synth_settings& s, double v) { s.hr = v; },
     [](const synth_settings& s) { return s.hr; }},
    {"lf", "HZ", heart_rate_group, "centre of the low-frequency band", setting_kind::real,
     flo_range.lo, flo_range.hi, "", [](synth_settings& s, double v) { s.lf = v; },
     [](const synth_settings& s) { return s.lf; }},
    {"hf", "HZ", heart_rate_group, "centre of the high-frequency band", setting_kind::real,
     fhi_range.lo, fhi_range.hi, "", [](synth_settings& s, double v) { s.hf = v; },
     [](const synth_settings& s) { return s.hf; }},
    {"ratio", "R", heart_rate_group, "low- to high-frequency power ratio", setting_kind::real,
     lfhfratio_range.lo, lfhfratio_range.hi, "", [](synth_settings& s, double v) { s.ratio = v; },
     [](const synth_settings& s) { return s.ratio; }},
    {"hrstd", "BPM", heart_rate_group, "heart-rate standard deviation", setting_kind::real, 0.0,
     hrmean_range.hi / 10.0, "0 to a tenth of hr", [](synth_settings& s, double v) { s.hrstd = v; },
     [](const synth_settings& s) { return s.hrstd; }},
    {"noise", "MV", run_group, "amplitude of uniform noise", setting_kind::real, 0.0, 1.0, "",
     [](synth_settings& s, double v) { s.noise = v; },
     [](const synth_settings& s) { return s.noise; }},
    {"seed", "N", run_group, "seed of the random generator", setting_kind::whole, 1.0, 2147483646.0,
     "", [](synth_settings& s, double v) { s.seed = static_cast<std::int64_t>(v); },
     [](const synth_settings& s) { return static_cast<double>(s.seed); }},
    {"series_beats", "N", run_group, "beats the model's RR series spans at least",
     setting_kind::whole, 16.0, 1e6, "",
     [](synth_settings& s, double v) { s.series_beats = static_cast<std::int64_t>(v); },
     [](const synth_settings& s) { return static_cast<double>(s.series_beats); }},
    {"rate", "HZ", run_group, "sampling rate", setting_kind::whole, 64.0, 2048.0, "",
     [](synth_settings& s, double v) { s.rate = static_cast<std::int64_t>(v); },
     [](const synth_settings& s) { return static_cast<double>(s.rate); }},
    {"beats",
     "N",
     length_group,
     "exactly N R peaks, ending before beat N+1",
     setting_kind::whole,
     1.0,
     1e6,
     {"", "the whole run"},
     [](synth_settings& s, double v) { s.beats = static_cast<std::int64_t>(v); },
     [](const synth_settings& s) { return static_cast<double>(s.beats.value_or(0)); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.beats.has_value(); }},
    {"duration",
     "S",
     length_group,
     "exactly round(S x rate) samples",
     setting_kind::real,
     0.0,
     1e5,
     {"", "the whole run"},
     [](synth_settings& s, double v) { s.duration = v; },
     [](const synth_settings& s) { return s.duration.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.duration.has_value(); }},
    {"pvc", "P", rhythm_group, "probability of a premature ventricular beat", setting_kind::text,
     0.0, 1.0, "per sinus beat, 0 to 1",
     [](synth_settings& s, double v) { s.rhythm.pvc_probability = v; },
     [](const synth_settings& s) { return s.rhythm.pvc_probability; },
     [](synth_settings& s, std::string_view t) {
       // pvc is a text row that has a numeric store as well. Text goes through this parser, while
       // a typed number goes through store_real and is held to the row's 0 to 1; value_type_of
       // therefore reports it as real. pac works the same way.
       return parse_beat_probability("pvc", t, s.rhythm.pvc_probability);
     },
     [](const synth_settings& s) { return probability_text(s.rhythm.pvc_probability); }},
    {"pac", "P", rhythm_group, "probability of a premature atrial beat", setting_kind::text, 0.0,
     1.0, "per sinus beat, 0 to 1",
     [](synth_settings& s, double v) { s.rhythm.pac_probability = v; },
     [](const synth_settings& s) { return s.rhythm.pac_probability; },
     [](synth_settings& s, std::string_view t) {
       return parse_beat_probability("pac", t, s.rhythm.pac_probability);
     },
     [](const synth_settings& s) { return probability_text(s.rhythm.pac_probability); }},
    {"pvc_at", "N,N...", rhythm_group, "beats made premature ventricular beats", setting_kind::text,
     0.0, 0.0, "beat numbers from 1", nullptr, no_number,
     [](synth_settings& s, std::string_view t) {
       // This is the path for text such as "3,7". The same field is also reached by the typed list
       // function further down the row, and set_setting_value accepts either form.
       return parse_beat_list("pvc_at", t, s.rhythm.pvc_beats);
     },
     [](const synth_settings& s) { return number_list_text(s.rhythm.pvc_beats); }, nullptr,
     [](synth_settings& s, std::span<const std::int64_t> beats) {
       // A typed list arrives here without passing through text. The row's lo and hi are both 0
       // and play no part, so set_beat_list is what decides whether the beat numbers are accepted.
       return set_beat_list("pvc_at", beats, s.rhythm.pvc_beats);
     },
     [](const synth_settings& s) { return s.rhythm.pvc_beats; }},
    {"pac_at", "N,N...", rhythm_group, "beats made premature atrial beats", setting_kind::text, 0.0,
     0.0, "beat numbers from 1", nullptr, no_number,
     [](synth_settings& s, std::string_view t) {
       return parse_beat_list("pac_at", t, s.rhythm.pac_beats);
     },
     [](const synth_settings& s) { return number_list_text(s.rhythm.pac_beats); }, nullptr,
     [](synth_settings& s, std::span<const std::int64_t> beats) {
       return set_beat_list("pac_at", beats, s.rhythm.pac_beats);
     },
     [](const synth_settings& s) { return s.rhythm.pac_beats; }},
    {"rhythm", "NAME:S,...", rhythm_group,
     "episodes in order: sinus, af, afl, vt, bigeminy, trigeminy, avb1, wenckebach, mobitz2, "
     "chb or junctional, lengths in seconds (all but sinus, af, bigeminy and trigeminy need "
     "--leads)",
     setting_kind::text, 0.0, 0.0, "e.g. sinus:60,af:30", nullptr, no_number,
     [](synth_settings& s, std::string_view t) {
       return parse_rhythm_episodes("rhythm", t, s.rhythm.episodes);
     },
     [](const synth_settings& s) { return episodes_text(s.rhythm.episodes); }},
    {"flutter_rate",
     "BPM",
     rhythm_group,
     "F waves a minute in afl episodes",
     setting_kind::real,
     flutter_rate_range.lo,
     flutter_rate_range.hi,
     {"", "300"},
     [](synth_settings& s, double v) { s.rhythm.flutter_bpm = v; },
     [](const synth_settings& s) { return s.rhythm.flutter_bpm.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.rhythm.flutter_bpm.has_value(); }},
    {"flutter_conduction",
     "RATIO",
     rhythm_group,
     "F waves per ventricular beat in afl episodes",
     setting_kind::text,
     0.0,
     0.0,
     {"2:1, 3:1, 4:1 or variable", "2:1"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) {
       return parse_flutter_conduction("flutter_conduction", t, s.rhythm.flutter_conduction);
     },
     [](const synth_settings& s) -> std::string {
       // The optional is dereferenced only when it holds a value. When it does not, the text is
       // empty, so the default is not described as if the user had chosen it.
       return s.rhythm.flutter_conduction ? flutter_conduction_text(*s.rhythm.flutter_conduction)
                                          : "";
     }},
    {"vt_rate",
     "BPM",
     rhythm_group,
     "ventricular rate of vt episodes",
     setting_kind::real,
     vt_rate_range.lo,
     vt_rate_range.hi,
     {"", "170"},
     [](synth_settings& s, double v) { s.rhythm.vt_bpm = v; },
     [](const synth_settings& s) { return s.rhythm.vt_bpm.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.rhythm.vt_bpm.has_value(); }},
    {"hr_schedule", "S:BPM,...", rhythm_group, "mean rate along straight lines between points",
     setting_kind::text, 0.0, 0.0, "e.g. 0:60,120:150", nullptr, no_number,
     [](synth_settings& s, std::string_view t) {
       return parse_rate_schedule("hr_schedule", t, s.rhythm.hr_schedule);
     },
     [](const synth_settings& s) { return schedule_text(s.rhythm.hr_schedule); }},
    {"avb1_pr",
     "MS",
     rhythm_group,
     "PR of avb1 episodes at 60 bpm, above pr",
     setting_kind::real,
     avb1_pr_range.lo,
     avb1_pr_range.hi,
     {"", "280"},
     [](synth_settings& s, double v) { s.rhythm.av.avb1_pr_ms = v; },
     [](const synth_settings& s) { return s.rhythm.av.avb1_pr_ms.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.rhythm.av.avb1_pr_ms.has_value(); }},
    {"wenckebach_ratio",
     "N:M",
     rhythm_group,
     "P waves to QRS in each Mobitz I group of wenckebach episodes",
     setting_kind::text,
     0.0,
     0.0,
     {"N:N-1, N from 3 to 8", "4:3"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) {
       return parse_wenckebach_ratio("wenckebach_ratio", t, s.rhythm.av.wenckebach);
     },
     [](const synth_settings& s) { return conduction_ratio_text(s.rhythm.av.wenckebach); }},
    {"mobitz2_ratio",
     "N:M",
     rhythm_group,
     "P waves to QRS in each group of mobitz2 episodes, the last N-M not conducted",
     setting_kind::text,
     0.0,
     0.0,
     {"1 <= M < N <= 8", "3:2"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) {
       return parse_mobitz2_ratio("mobitz2_ratio", t, s.rhythm.av.mobitz2);
     },
     [](const synth_settings& s) { return conduction_ratio_text(s.rhythm.av.mobitz2); }},
    {"escape",
     "FOCUS",
     rhythm_group,
     "where the escape beats of chb episodes arise",
     setting_kind::text,
     0.0,
     0.0,
     {"junctional or ventricular", "junctional"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) {
       return parse_escape_focus("escape", t, s.rhythm.av.escape);
     },
     [](const synth_settings& s) { return escape_focus_text(s.rhythm.av.escape); }},
    {"escape_rate",
     "BPM",
     rhythm_group,
     "rate of the escape rhythm of chb episodes",
     setting_kind::real,
     escape_rate_range.lo,
     escape_rate_range.hi,
     {"", "40"},
     [](synth_settings& s, double v) { s.rhythm.av.escape_rate = v; },
     [](const synth_settings& s) { return s.rhythm.av.escape_rate.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.rhythm.av.escape_rate.has_value(); }},
    {"junctional_rate",
     "BPM",
     rhythm_group,
     "rate of junctional episodes",
     setting_kind::real,
     junctional_rate_range.lo,
     junctional_rate_range.hi,
     {"", "50"},
     [](synth_settings& s, double v) { s.rhythm.av.junctional_rate = v; },
     [](const synth_settings& s) { return s.rhythm.av.junctional_rate.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.rhythm.av.junctional_rate.has_value(); }},
    {"junctional_p",
     "SHAPE",
     rhythm_group,
     "the P wave of junctional episodes' beats",
     setting_kind::text,
     0.0,
     0.0,
     {"none, or inverted: retrograde, negative in II, III and aVF, 80 ms before the QRS", "none"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) {
       return parse_junctional_p("junctional_p", t, s.rhythm.av.junctional_p);
     },
     [](const synth_settings& s) { return junctional_p_text(s.rhythm.av.junctional_p); }},
    {"leads", "LIST", heart_group, "the leads to record the physiological heart in",
     setting_kind::text, 0.0, 0.0,
     "12, limb, or names from I II III aVR aVL aVF V1..V6 X Y Z separated by commas", nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) {
       return heart::parse_lead_list("leads", t, s.heart.leads);
     },
     [](const synth_settings& s) { return heart::lead_list_text(s.heart.leads); }},
    {"pr",
     "MS",
     heart_group,
     "PR interval at 60 bpm",
     setting_kind::real,
     heart::pr_range.lo,
     heart::pr_range.hi,
     {"", "160"},
     [](synth_settings& s, double v) { s.heart.pr_ms = v; },
     [](const synth_settings& s) { return s.heart.pr_ms.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.heart.pr_ms.has_value(); }},
    {"qrs",
     "MS",
     heart_group,
     "QRS duration",
     setting_kind::real,
     heart::qrs_range.lo,
     heart::qrs_range.hi,
     {"", "90"},
     [](synth_settings& s, double v) { s.heart.qrs_ms = v; },
     [](const synth_settings& s) { return s.heart.qrs_ms.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.heart.qrs_ms.has_value(); }},
    {"qtc",
     "MS",
     heart_group,
     "corrected QT",
     setting_kind::real,
     heart::qtc_range.lo,
     heart::qtc_range.hi,
     {"", "400"},
     [](synth_settings& s, double v) { s.heart.qtc_ms = v; },
     [](const synth_settings& s) { return s.heart.qtc_ms.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.heart.qtc_ms.has_value(); }},
    {"qt_law",
     "LAW",
     heart_group,
     "the law by which QT follows the rate",
     setting_kind::text,
     0.0,
     0.0,
     {"fridericia, bazett or framingham", "fridericia"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) -> std::optional<std::string> {
       // The lambda states its return type because it returns a string on one path and
       // std::nullopt on the other, from which the compiler could not deduce a single type. An
       // unknown name returns before the law is touched.
       const auto law = heart::qt_law_named(t);
       if (!law) {
         return "qt_law must be fridericia, bazett or framingham, not '" + std::string(t) + "'";
       }
       s.heart.law = *law;
       return std::nullopt;
     },
     [](const synth_settings& s) -> std::string {
       return s.heart.law ? std::string(heart::qt_law_name(*s.heart.law)) : "";
     }},
    {"axis",
     "DEG",
     heart_group,
     "frontal QRS axis in degrees",
     setting_kind::real,
     heart::axis_range.lo,
     heart::axis_range.hi,
     {"", "60"},
     [](synth_settings& s, double v) { s.heart.axis_deg = v; },
     [](const synth_settings& s) { return s.heart.axis_deg.value_or(0.0); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.heart.axis_deg.has_value(); }},
    {"bbb",
     "SIDE",
     heart_group,
     "bundle-branch block: QRS of qrs + 50 ms (at least 120), beats labelled L or R",
     setting_kind::text,
     0.0,
     0.0,
     {"none, left or right", "none"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) -> std::optional<std::string> {
       // "none" is accepted as a choice, and check_heart treats it like a bbb that was not given,
       // so "none" alone does not call for leads.
       const auto block = heart::bundle_branch_block_named(t);
       if (!block) return "bbb must be none, left or right, not '" + std::string(t) + "'";
       s.heart.bbb = *block;
       return std::nullopt;
     },
     [](const synth_settings& s) {
       return std::string(heart::bundle_branch_block_name(s.heart.bbb));
     }},
    {"st", "LEAD=MV,...", heart_group, "ST level at J + 60 ms in the leads named",
     setting_kind::text, 0.0, 0.0, "as II=0.2,III=0.2,aVF=0.2; each -1 to 1 mV", nullptr, no_number,
     [](synth_settings& s, std::string_view t) {
       return heart::parse_st_levels("st", t, s.heart.st);
     },
     [](const synth_settings& s) { return heart::st_levels_text(s.heart.st); }},
    {"wander", "MV[:HZ]", noise_group,
     "baseline wander: peak of the breathing wave in mV, and the breathing rate",
     setting_kind::text, 0.0, max_noise_mv, "0 to 5 mV at 0.05 to 0.4 Hz, 0.25 Hz if not given",
     nullptr, no_number,
     [](synth_settings& s, std::string_view text) {
       // One text sets two fields, the amplitude and the breathing rate. The callers pass a copy
       // of the settings, so a text refused after one field was written does not leave the
       // caller's pair half changed.
       noise_settings& n = s.labelled_noise;
       return parse_amplitude_hz("wander", text, max_noise_mv, breathing_rate,
                                 "between 0.05 and 0.4 Hz", n.wander_mv, n.breath_hz);
     },
     [](const synth_settings& s) -> std::string {
       // The amplitude alone decides whether wander is on. With 0 mV the row reads as unset,
       // whatever rate was given with it.
       if (s.labelled_noise.wander_mv == 0.0) return "";
       return amplitude_hz_text(s.labelled_noise.wander_mv, s.labelled_noise.breath_hz);
     }},
    {"wander_am", "F", noise_group,
     "depth of the ECG's amplitude modulation by breathing (0.1 for 10 %)", setting_kind::real, 0.0,
     0.5, "", [](synth_settings& s, double v) { s.labelled_noise.breath_am = v; },
     [](const synth_settings& s) { return s.labelled_noise.breath_am; }, nullptr, nullptr,
     [](const synth_settings& s) { return s.labelled_noise.breath_am != 0.0; }},
    {"mains", "MV[:HZ]", noise_group,
     "mains interference: peak of the fundamental in mV, and its frequency", setting_kind::text,
     0.0, max_noise_mv, "0 to 5 mV at 50 or 60 Hz, 50 Hz if not given", nullptr, no_number,
     [](synth_settings& s, std::string_view text) {
       noise_settings& n = s.labelled_noise;
       return parse_amplitude_hz("mains", text, max_noise_mv, mains_frequency, "50 or 60 Hz",
                                 n.mains_mv, n.mains_hz);
     },
     [](const synth_settings& s) -> std::string {
       // As for wander, 0 mV means off, and the frequency is then left out along with the
       // amplitude.
       if (s.labelled_noise.mains_mv == 0.0) return "";
       return amplitude_hz_text(s.labelled_noise.mains_mv, s.labelled_noise.mains_hz);
     }},
    {"emg", "MV", noise_group, "muscle noise: rms inside a burst", setting_kind::real, 0.0,
     max_noise_mv, "", [](synth_settings& s, double v) { s.labelled_noise.emg_mv = v; },
     [](const synth_settings& s) { return s.labelled_noise.emg_mv; }, nullptr, nullptr,
     [](const synth_settings& s) { return s.labelled_noise.emg_mv != 0.0; }},
    {"motion", "MV", noise_group, "electrode motion: largest peak of a transient",
     setting_kind::real, 0.0, max_noise_mv, "",
     [](synth_settings& s, double v) { s.labelled_noise.motion_mv = v; },
     [](const synth_settings& s) { return s.labelled_noise.motion_mv; }, nullptr, nullptr,
     [](const synth_settings& s) { return s.labelled_noise.motion_mv != 0.0; }},
    {"snr", "DB", noise_group,
     "instead of the amplitudes: the signal-to-noise ratio of the noise mix", setting_kind::real,
     -20.0, 60.0, "", [](synth_settings& s, double v) { s.labelled_noise.snr_db = v; },
     [](const synth_settings& s) { return s.labelled_noise.snr_db.value_or(0.0); }, nullptr,
     nullptr, [](const synth_settings& s) { return s.labelled_noise.snr_db.has_value(); }},
    {"noise_mix",
     "LIST",
     noise_group,
     "shares of the noise power for --snr",
     setting_kind::text,
     0.0,
     0.0,
     {"as wander=1,emg=2", "wander=1,emg=1,motion=1"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view text) {
       return parse_noise_mix("noise_mix", text, s.labelled_noise.mix);
     },
     [](const synth_settings& s) -> std::string {
       // The mix is hidden only when it has no effect to report: no snr, and the default shares.
       // Once snr is given, even the default mix is written out, so the description states the
       // shares used. A changed mix is shown with or without snr.
       if (!s.labelled_noise.snr_db && s.labelled_noise.mix == default_noise_mix) return "";
       return noise_mix_text(s.labelled_noise.mix);
     }},
    {"noise_seed",
     "N",
     noise_group,
     "seed of the noise's own generator",
     setting_kind::whole,
     0.0,
     9007199254740992.0,
     {"0 to 2^53", "1"},
     [](synth_settings& s, double v) { s.labelled_noise.seed = static_cast<std::uint64_t>(v); },
     [](const synth_settings& s) { return static_cast<double>(s.labelled_noise.seed); },
     nullptr,
     nullptr,
     [](const synth_settings& s) { return s.labelled_noise.any(); }},
    {"start_time",
     "YYYY-MM-DDTHH:MM:SS",
     run_group,
     "when the record starts, in its EDF+ and WFDB headers",
     setting_kind::text,
     0.0,
     0.0,
     {"1985 to 2084", "2000-01-01T00:00:00"},
     nullptr,
     no_number,
     [](synth_settings& s, std::string_view t) { return parse_start_time(t, s.start); },
     [](const synth_settings& s) { return start_time_text(s.start); }},
};

// Gives only the two bounds, as "64 and 2048" for rate; the callers put "must be between" in
// front.
std::string range_text(const setting_def& row) {
  return shortest_number_text(row.lo) + " and " + shortest_number_text(row.hi);
}

// The noise options that exclude each other.
std::optional<std::string> check_noise(const synth_settings& s) {
  const noise_settings& n = s.labelled_noise;
  // This tests whether snr was given, not its value, so 0 dB counts as given. The amplitudes are
  // plain numbers for which 0 means off, and are compared with 0 instead.
  if (n.snr_db) {
    if (n.wander_mv != 0.0 || n.breath_am != 0.0 || n.mains_mv != 0.0 || n.emg_mv != 0.0 ||
        n.motion_mv != 0.0)
      return std::string(
          "snr sets the noise amplitudes itself: give snr or wander, wander_am, "
          "mains, emg and motion");
    // s.noise is the uniform noise of the run settings, a field apart from labelled_noise, so it
    // needs its own test.
    if (s.noise != 0.0) return std::string("snr cannot be combined with noise (the uniform noise)");
  } else if (n.mix != default_noise_mix) {
    // Only a mix that differs from the default can be noticed here. Typing the default shares
    // without snr passes, as it leaves the settings unchanged.
    return std::string("noise_mix needs snr");
  }
  return std::nullopt;
}

// The clinical settings go with leads, and must make a beat at every rate
// the settings ask for.
std::optional<std::string> check_heart(const synth_settings& s) {
  const heart::heart_request& h = s.heart;
  if (!h.in_use()) {
    // With no leads and no clinical setting there is nothing to check, and the one-lead model runs
    // as it is.
    if (!h.any_clinical()) return std::nullopt;
    // Several clinical settings may be given, but the message names just the first in this order.
    // "st" is what remains when no other test holds, so a new clinical setting needs its own arm
    // here or the message would blame st. The optional fields are tested for presence, so an axis
    // of 0 degrees counts as given.
    const char* name = h.pr_ms                                     ? "pr"
                       : h.qrs_ms                                  ? "qrs"
                       : h.qtc_ms                                  ? "qtc"
                       : h.axis_deg                                ? "axis"
                       : h.law                                     ? "qt_law"
                       : h.bbb != heart::bundle_branch_block::none ? "bbb"
                                                                   : "st";
    // The result is used without a null test, so each name in the chain above must also be the
    // name of a row. Renaming a row means renaming it here.
    const setting_def* row = find_setting(name);
    // Text rows such as qt_law carry 0 and 0 as bounds, which would mislead a user, so their range
    // is taken from the words. Numeric rows quote lo and hi.
    const std::string range =
        row->kind == setting_kind::text
            ? std::string(row->words.range)
            : "between " + shortest_number_text(row->lo) + " and " + shortest_number_text(row->hi);
    return std::string(name) + " (" + range +
           ") shapes the heart of leads: give leads too (12, limb or lead names)";
  }
  const heart::heart_settings heart = h.resolve();
  // The rates tried are hr and the rate at each schedule point. The points are enough for the
  // schedule because a straight line between 60 and 150 bpm stays between them. hr is tried even
  // when a schedule is given.
  std::vector<double> rates{s.hr};
  for (const rate_point& p : s.rhythm.hr_schedule) rates.push_back(p.bpm);
  for (const double bpm : rates) {
    if (auto why = heart::why_not_at_rate(heart, bpm)) return why;
  }
  return std::nullopt;
}

// Rhythms the classic model does not draw need leads; the beats of flutter
// must fit at the fastest rate its conduction gives.
std::optional<std::string> check_rhythm(const synth_settings& s) {
  for (const rhythm_episode& e : s.rhythm.episodes) {
    const rhythm_name& n = rhythm_of(e.kind);
    // The loop stops at the first episode that needs leads, so the message names the earliest one
    // in the user's list.
    if (n.needs_leads && !s.heart.in_use()) {
      return "rhythm " + std::string(n.name) +
             " is drawn by the heart of leads, not by the classic one-lead model: give leads too "
             "(12, limb or lead names)";
    }
  }
  if (s.heart.in_use() && s.rhythm.has_episode_of(rhythm_kind::atrial_flutter)) {
    // Flutter beats follow the F waves and the conduction, not hr, so check_heart has not tried
    // their rate. The shortest RR is in seconds: 0.4 s, as from 300 F waves a minute at 2:1, gives
    // 150 bpm.
    const double bpm = 60.0 / s.rhythm.fastest_flutter_rr();
    if (auto why = heart::why_not_at_rate(s.heart.resolve(), bpm)) {
      // The heart's own reason is kept at the end, after the flutter rate and conduction that led
      // to the rate, because the user never typed that rate.
      return "afl at flutter_rate " + shortest_number_text(s.rhythm.flutter_rate()) + " with " +
             flutter_conduction_text(s.rhythm.conduction()) + " conduction: " + *why;
    }
  }
  return std::nullopt;
}

// The AV rhythms' settings need their episodes, and
// their longest PR must leave room for the QRS before the next P at every
// rate asked for.
std::optional<std::string> check_av_rhythms(const synth_settings& s) {
  const rhythm_options& r = s.rhythm;
  // Each entry ties a setting to the kind of episode it shapes. The setting's text goes into the
  // message and should match its row's name.
  struct needs {
    bool given;
    const char* setting;
    rhythm_kind kind;
  };
  const av_settings& av = r.av;
  const needs own[] = {
      {av.avb1_pr_ms.has_value(), "avb1_pr", rhythm_kind::first_degree_block},
      {av.wenckebach.has_value(), "wenckebach_ratio", rhythm_kind::wenckebach},
      {av.mobitz2.has_value(), "mobitz2_ratio", rhythm_kind::mobitz2},
      {av.escape.has_value(), "escape", rhythm_kind::complete_block},
      {av.escape_rate.has_value(), "escape_rate", rhythm_kind::complete_block},
      {av.junctional_rate.has_value(), "junctional_rate", rhythm_kind::junctional},
      {av.junctional_p.has_value(), "junctional_p", rhythm_kind::junctional},
  };
  // This runs before the test for leads below, so a setting without its episode is reported
  // whether or not leads are given.
  for (const needs& n : own) {
    if (n.given && !r.has_episode_of(n.kind)) {
      const std::string name(rhythm_of(n.kind).name);
      return std::string(n.setting) + " sets the " + name +
             " episodes: give rhythm with an episode of " + name + " too";
    }
  }
  // The remaining checks compare PR and QRS times, which only the heart in several leads has.
  // Episodes marked as needing leads have already been refused by check_rhythm, which
  // check_settings calls first.
  if (!s.heart.in_use()) return std::nullopt;
  const heart::heart_settings heart = s.heart.resolve();
  // An equal PR is refused too, since the episode would then not differ from normal conduction.
  // The check holds for the default as well: raising pr far enough can trip it though avb1_pr was
  // never given.
  if (r.has_episode_of(rhythm_kind::first_degree_block) && av.first_degree_pr_ms() <= heart.pr_ms) {
    return "avb1_pr " + shortest_number_text(av.first_degree_pr_ms()) +
           " must be longer than the normal pr " + shortest_number_text(heart.pr_ms);
  }
  // The longest PR at 60 bpm each block asks for.
  std::vector<std::pair<rhythm_kind, double>> longest;
  if (r.has_episode_of(rhythm_kind::first_degree_block))
    longest.emplace_back(rhythm_kind::first_degree_block, av.first_degree_pr_ms());
  if (r.has_episode_of(rhythm_kind::wenckebach)) {
    // The last conducted beat of a group has the longest PR. Counted from 0, it is beat conducted
    // - 1: a 4:3 group conducts 3 beats, so k is 2.
    const int k = av.wenckebach_ratio().conducted - 1;
    // wenckebach_extra_pr gives seconds while pr_ms is in milliseconds, hence the factor of 1000.
    longest.emplace_back(rhythm_kind::wenckebach, heart.pr_ms + 1000.0 * wenckebach_extra_pr(k));
  }
  std::vector<double> rates{s.hr};
  for (const rate_point& p : r.hr_schedule) rates.push_back(p.bpm);
  for (const auto& [kind, pr_ms] : longest) {
    // Only PR is replaced in the copy. The other settings stay those of the resolved heart, so
    // intervals_at adapts the lengthened PR to each rate together with the QRS that goes with it.
    heart::heart_settings at = heart;
    at.pr_ms = pr_ms;
    for (const double bpm : rates) {
      const double rr = 60.0 / bpm;
      const heart::beat_intervals in = heart::intervals_at(at, rr);
      // All three are in seconds. Suppose the intervals at a rate come out as a PR of 0.36 and a
      // QRS of 0.09: their sum, 0.45, fits the RR of 0.5 at 120 bpm but not the 0.4 at 150 bpm. A
      // QRS that ends exactly at the next P is refused too.
      if (in.pr + in.qrs >= rr) {
        return "rhythm " + std::string(rhythm_of(kind).name) + " at " + shortest_number_text(bpm) +
               " bpm: its longest PR (" + std::to_string(std::lround(in.pr * 1000.0)) +
               " ms) and the QRS do not fit before the next P (RR " +
               std::to_string(std::lround(rr * 1000.0)) + " ms)";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// The limit itself still fits. The caller passes the parameters made by engine_params, so the
// length is judged on the very values the engine is given.
bool series_fits(const ecg_params& p) { return rr_length(p) <= max_series_length; }

// The span refers to the static table, so it stays valid for the whole run and nothing is copied.
std::span<const setting_def> setting_table() { return settings_rows; }

// The name must match exactly, including case. An unknown name gives nullptr; any other result
// points into the static table and may be kept.
const setting_def* find_setting(std::string_view name) {
  for (const setting_def& row : settings_rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Sets one row from text and checks that row alone. Rules between settings are left to
// check_settings, so settings may arrive in any order: hrstd can be set before the hr that allows
// it. Run check_settings once all of them are in.
std::optional<std::string> set_setting(synth_settings& settings, std::string_view name,
                                       std::string_view value_text) {
  const setting_def* row = find_setting(name);
  if (row == nullptr) return "unknown setting '" + std::string(name) + "'";
  if (row->kind == setting_kind::text) {
    // The row's parser works on a copy, which replaces the settings only on success. A refused
    // text therefore changes nothing, even if the parser had already written part of its result.
    synth_settings changed = settings;
    if (auto why = row->store_text(changed, value_text)) return why;
    settings = std::move(changed);
    return std::nullopt;
  }
  const std::string text(value_text);
  const std::string setting(row->name);
  double value = 0.0;
  if (row->kind == setting_kind::whole) {
    const auto v = parse_whole(text);
    if (!v) return setting + " needs a whole number, not '" + text + "'";
    // Compared as whole numbers: as doubles, 2^53 + 1 would round to 2^53
    // and pass a range that ends there.
    if (*v < static_cast<std::int64_t>(row->lo) || *v > static_cast<std::int64_t>(row->hi)) {
      // The message quotes the bounds of the row and not the value, which the user has just typed.
      return setting + " must be between " + range_text(*row);
    }
    // The conversion is exact, because no whole row reaches beyond 2^53, the point up to which a
    // double holds every whole number. A row with a larger bound would lose digits here.
    value = static_cast<double>(*v);
  } else {
    const auto v = parse_real(text);
    if (!v) return setting + " needs a number, not '" + text + "'";
    // Written as a negated "inside the range" so that a NaN, for which every comparison is false,
    // would be refused as well.
    if (!(*v >= row->lo && *v <= row->hi)) return setting + " must be between " + range_text(*row);
    value = *v;
  }
  // Every whole and real row has a store function, so no null test is needed. No copy is needed
  // either, since the value has passed its checks by now.
  row->store(settings, value);
  return std::nullopt;
}

// The order of the tests decides. pvc and pac are text rows with a store, so they count as real;
// pvc_at and pac_at have no store but a store_list, so they are lists; the text rows left over are
// texts.
value_type value_type_of(const setting_def& row) {
  if (row.kind == setting_kind::whole) return value_type::whole;
  if (row.kind == setting_kind::real || row.store != nullptr) return value_type::real;
  return row.store_list != nullptr ? value_type::list : value_type::text;
}

namespace {

// Takes the value as an integer for as long as possible and turns it into a double only after the
// range check, when the conversion is exact.
std::optional<std::string> store_whole(synth_settings& settings, const setting_def& row,
                                       std::int64_t v) {
  // Compared as integers: a double would take 2^53 + 1 for 2^53.
  if (v < static_cast<std::int64_t>(row.lo) || v > static_cast<std::int64_t>(row.hi)) {
    return std::string(row.name) + " must be between " + range_text(row);
  }
  row.store(settings, static_cast<double>(v));
  return std::nullopt;
}

std::optional<std::string> store_real(synth_settings& settings, const setting_def& row, double v) {
  const std::string setting(row.name);
  // Infinity would fail the range test anyway, but this gives NaN and infinity the message that a
  // number is needed instead of one about the range.
  if (!std::isfinite(v)) return setting + " needs a number, not '" + shortest_number_text(v) + "'";
  if (!(v >= row.lo && v <= row.hi)) return setting + " must be between " + range_text(row);
  row.store(settings, v);
  return std::nullopt;
}

// The row decides the type wanted, and the value may come in a near form: 72.0 does for a whole
// number, an integer for a real one, a text for a list. Anything else is refused. Settings may be
// left partly changed by a failing row parser, so the caller passes a copy.
std::optional<std::string> set_typed(synth_settings& settings, const setting_def& row,
                                     const setting_value& value) {
  const std::string setting(row.name);
  switch (value_type_of(row)) {
    case value_type::whole:
      if (const auto* w = std::get_if<std::int64_t>(&value)) return store_whole(settings, row, *w);
      if (const auto* d = std::get_if<double>(&value)) {
        // 72.0 passes and 72.5 does not. Infinity equals its own truncation, so the test for a
        // finite value is what stops it.
        if (!std::isfinite(*d) || *d != std::trunc(*d)) {
          return setting + " needs a whole number, not '" + shortest_number_text(*d) + "'";
        }
        // The limit is 2^63. Casting a double beyond the 64-bit range is undefined, so such values
        // must be turned away before the cast below. No valid value is lost, as the whole rows end
        // at 2^53 or lower.
        if (std::fabs(*d) >= 9223372036854775808.0) {
          return setting + " must be between " + range_text(row);
        }
        return store_whole(settings, row, static_cast<std::int64_t>(*d));
      }
      return setting + " needs a whole number";
    case value_type::real:
      if (const auto* w = std::get_if<std::int64_t>(&value)) {
        return store_real(settings, row, static_cast<double>(*w));
      }
      if (const auto* d = std::get_if<double>(&value)) return store_real(settings, row, *d);
      return setting + " needs a number";
    case value_type::list:
      if (const auto* l = std::get_if<std::vector<std::int64_t>>(&value)) {
        return row.store_list(settings, *l);
      }
      // A list may also be given as text, and then takes the same path as in set_setting: "3,7"
      // instead of the vector {3, 7}.
      if (const auto* t = std::get_if<std::string>(&value)) return row.store_text(settings, *t);
      return setting + " needs a list of beat numbers";
    case value_type::text:
      if (const auto* t = std::get_if<std::string>(&value)) return row.store_text(settings, *t);
      return setting + " needs a text";
  }
  // Every value type returns inside the switch, so this serves only to give the function a result
  // on the path after it.
  return setting + " has no type";
}

}  // namespace

// The typed counterpart of set_setting, with the same promise for every kind of row: the change is
// made on a copy and moved back only on success. It too checks one row only, so check_settings
// must still follow.
std::optional<std::string> set_setting_value(synth_settings& settings, std::string_view name,
                                             const setting_value& value) {
  const setting_def* row = find_setting(name);
  if (row == nullptr) return "unknown setting '" + std::string(name) + "'";
  synth_settings changed = settings;
  if (auto why = set_typed(changed, *row, value)) return why;
  settings = std::move(changed);
  return std::nullopt;
}

// Gives the value in the type that set_setting_value takes, or nullopt for a row that is unset, so
// a caller can tell an unset beats from a number.
std::optional<setting_value> setting_value_of(const setting_def& row,
                                              const synth_settings& settings) {
  // A row without is_set is not thereby unset: a numeric one always has a value, and a text one is
  // judged by its text on the next line.
  if (row.is_set != nullptr && !row.is_set(settings)) return std::nullopt;
  // This asks for the row's kind, not its value type, and so also covers pvc and pac. Their
  // probability of 0 has an empty text and is reported as unset instead of as the number 0.
  if (row.kind == setting_kind::text && row.load_text(settings).empty()) return std::nullopt;
  switch (value_type_of(row)) {
    case value_type::whole:
      // load gives a double for every numeric row. The cast back is exact for values within the
      // whole rows' ranges, which end at 2^53 at most.
      return static_cast<std::int64_t>(row.load(settings));
    case value_type::real:
      return row.load(settings);
    case value_type::list:
      return row.load_list(settings);
    case value_type::text:
      return row.load_text(settings);
  }
  return std::nullopt;
}

// Checks the rules that involve more than one setting and returns the first one broken, or
// nullopt. It relies on each value already being inside its row's range, as set_setting and
// set_setting_value ensure, for instance when it divides by the rate.
std::optional<std::string> check_settings(const synth_settings& s) {
  // The RR series must stay well above the integration step: a deviation of
  // a tenth of the mean keeps every interval far from zero.
  if (s.hrstd > s.hr / 10.0) {
    // The row can only hold hrstd to a tenth of the highest hr allowed. Here it is held to the hr
    // chosen: 60 bpm allows 6.
    return "hrstd must be at most a tenth of hr (" + shortest_number_text(s.hr / 10.0) + ")";
  }
  if (s.beats && s.duration) return std::string("beats and duration cannot both be given");
  if (auto why = check_noise(s)) return why;
  if (auto why = check_heart(s)) return why;
  if (auto why = check_rhythm(s)) return why;
  if (auto why = check_av_rhythms(s)) return why;
  // The duration row accepts 0 and very short times, since the sample count depends on the rate
  // too. At 256 Hz, 0.001 s is 0.256 samples and rounds to 0, which is refused; 0.002 s is 0.512
  // and rounds to 1, which passes.
  if (s.duration && std::round(*s.duration * static_cast<double>(s.rate)) < 1.0) {
    return "duration " + shortest_number_text(*s.duration) + " is less than one sample at rate " +
           std::to_string(s.rate);
  }
  // The series length depends on several settings together, so values that are each in range can
  // still ask for too much. The message therefore names series_beats, rate and hr.
  if (!series_fits(engine_params(s))) {
    return "series_beats " + std::to_string(s.series_beats) + " at rate " + std::to_string(s.rate) +
           " and hr " + shortest_number_text(s.hr) + " need a series longer than 2^22 samples";
  }
  return std::nullopt;
}

// An empty text means unset. A numeric row without is_set always gives a text, so noise at 0 reads
// "0", whereas emg at 0 reads "" because its is_set compares with 0.
std::string setting_value_text(const setting_def& row, const synth_settings& settings) {
  if (row.is_set != nullptr && !row.is_set(settings)) return "";
  return row.kind == setting_kind::text ? row.load_text(settings)
                                        : shortest_number_text(row.load(settings));
}

// Joins the rows that are set as name=value, in table order, with one space between them.
// Reordering the table changes the line for the same settings, while a new row that is unset by
// default leaves existing descriptions as they were.
std::string describe_settings(const synth_settings& settings) {
  std::string line;
  for (const setting_def& row : settings_rows) {
    const std::string value = setting_value_text(row, settings);
    if (value.empty()) continue;
    // The space goes before every item but the first written, which need not be the first row, so
    // the line has no space at either end.
    if (!line.empty()) line += ' ';
    line += row.name;
    line += '=';
    line += value;
  }
  return line;
}

// Carries over only what the classic model takes. Beats, duration, rhythm, heart, labelled noise
// and start time are not among these parameters and must be read from the settings themselves.
ecg_params engine_params(const synth_settings& s) {
  ecg_params p;
  p.hrmean = s.hr;
  p.flo = s.lf;
  p.fhi = s.hf;
  p.lfhfratio = s.ratio;
  p.hrstd = s.hrstd;
  p.Anoise = s.noise;
  // The casts to int rely on the rows' ranges: seed ends at 2147483646, one below the largest
  // 32-bit int, series_beats at 1e6 and rate at 2048. Widening those ranges means looking at these
  // casts again.
  p.seed = static_cast<int>(s.seed);
  p.N = static_cast<int>(s.series_beats);
  // sf and sfecg are both set from the one rate setting, so they are equal in every run made from
  // these settings.
  p.sf = static_cast<int>(s.rate);
  p.sfecg = static_cast<int>(s.rate);
  return p;
}

}  // namespace dalvo
