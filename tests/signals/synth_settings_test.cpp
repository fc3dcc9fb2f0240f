// The settings table: parsing by name, ranges, the cross-setting rules and
// the one-line description, as every front end (tool, batch, Python) sees them.
#include "signals/synth_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace dalvo {
namespace {

struct setting_case {
  // Also becomes the test's name, so it must be unique within the suite and hold only letters,
  // digits and underscores.
  const char* what;
  const char* name;
  const char* value;
  const char* error;  // nullptr: accepted
};
void PrintTo(const setting_case& c, std::ostream* os) { *os << c.what; }

class SetSetting : public testing::TestWithParam<setting_case> {};

// Each case starts from the defaults and compares the whole record with a copy taken before the
// call. An accepted value must therefore differ from its default: a case setting hr to 60 would
// fail the inequality although the value is valid. For a refused value both the exact message and
// an untouched record are required.
TEST_P(SetSetting, AcceptsOrRejectsWithOneLineAndLeavesTheRecordAloneOnError) {
  const setting_case& c = GetParam();
  synth_settings s;
  const synth_settings before = s;
  const auto error = set_setting(s, c.name, c.value);
  if (c.error == nullptr) {
    ASSERT_FALSE(error) << *error;
    EXPECT_NE(s, before);
  } else {
    // Fatal, since the next line dereferences the error.
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, c.error);
    EXPECT_EQ(s, before);
  }
}

// The form of a value is judged before its range: 1e999 does not fit a double and is refused as no
// number, not as above 200. Whole-number rows are stricter about form, so seed refuses 1e3 while
// hr takes 7.2e1. The two noise_seed cases around 2^53 need an exact integer comparison:
// 9007199254740993 has no double of its own and would round to the allowed 9007199254740992.
INSTANTIATE_TEST_SUITE_P(
    Values, SetSetting,
    testing::Values(
        setting_case{"hr_at_both_bounds_lo", "hr", "10", nullptr},
        setting_case{"hr_at_both_bounds_hi", "hr", "200", nullptr},
        setting_case{"hr_exponent_form", "hr", "7.2e1", nullptr},
        setting_case{"hr_below", "hr", "9.999999", "hr must be between 10 and 200"},
        setting_case{"hr_above", "hr", "200.00001", "hr must be between 10 and 200"},
        setting_case{"hr_words", "hr", "sixty", "hr needs a number, not 'sixty'"},
        setting_case{"hr_trailing", "hr", "60bpm", "hr needs a number, not '60bpm'"},
        setting_case{"hr_nan", "hr", "nan", "hr needs a number, not 'nan'"},
        setting_case{"hr_infinite", "hr", "inf", "hr needs a number, not 'inf'"},
        setting_case{"hr_overflow", "hr", "1e999", "hr needs a number, not '1e999'"},
        setting_case{"hr_empty", "hr", "", "hr needs a number, not ''"},
        setting_case{"lf_below", "lf", "0.09", "lf must be between 0.1 and 0.5"},
        setting_case{"hf_above", "hf", "1.01", "hf must be between 0.25 and 1"},
        setting_case{"ratio_zero", "ratio", "0", nullptr},
        setting_case{"ratio_negative", "ratio", "-0.1", "ratio must be between 0 and 1"},
        setting_case{"hrstd_negative", "hrstd", "-1", "hrstd must be between 0 and 20"},
        setting_case{"noise_above", "noise", "1.5", "noise must be between 0 and 1"},
        setting_case{"seed_largest", "seed", "2147483646", nullptr},
        setting_case{"seed_zero", "seed", "0", "seed must be between 1 and 2147483646"},
        setting_case{"seed_fraction", "seed", "1.5", "seed needs a whole number, not '1.5'"},
        setting_case{"pvc_probability", "pvc", "0.1", nullptr},
        setting_case{"pvc_above_one", "pvc", "2", "invalid pvc '2': not a probability within 0..1"},
        setting_case{"rhythm_episodes", "rhythm", "sinus:60,af:30", nullptr},
        setting_case{"rhythm_unknown", "rhythm", "vf:5",
                     "invalid rhythm 'vf:5': rhythm 'vf' is not sinus, af, afl, vt, bigeminy, "
                     "trigeminy, avb1, wenckebach, mobitz2, chb or junctional"},
        setting_case{"schedule_backwards", "hr_schedule", "10:60,5:80",
                     "invalid hr_schedule '10:60,5:80': times must increase from point to point"},
        setting_case{"seed_exponent", "seed", "1e3", "seed needs a whole number, not '1e3'"},
        setting_case{"seed_huge", "seed", "99999999999999999999",
                     "seed needs a whole number, not '99999999999999999999'"},
        setting_case{"series_beats_too_few", "series_beats", "15",
                     "series_beats must be between 16 and 1000000"},
        setting_case{"beats_one", "beats", "1", nullptr},
        setting_case{"beats_zero", "beats", "0", "beats must be between 1 and 1000000"},
        setting_case{"duration_fraction", "duration", "0.5", nullptr},
        setting_case{"duration_negative", "duration", "-1",
                     "duration must be between 0 and 100000"},
        setting_case{"rate_too_low", "rate", "63", "rate must be between 64 and 2048"},
        setting_case{"rate_360", "rate", "360", nullptr},
        setting_case{"mains_60", "mains", "0.2:60", nullptr},
        setting_case{"mains_55", "mains", "0.2:55", "mains frequency must be 50 or 60 Hz"},
        setting_case{"mains_words", "mains", "some", "mains needs MV or MV:HZ, not 'some'"},
        setting_case{"mains_too_strong", "mains", "6", "mains must be between 0 and 5 mV"},
        setting_case{"wander_fast", "wander", "0.1:0.45",
                     "wander frequency must be between 0.05 and 0.4 Hz"},
        setting_case{"emg_too_strong", "emg", "5.5", "emg must be between 0 and 5"},
        setting_case{"snr_minus_6", "snr", "-6", nullptr},
        setting_case{"mix_unknown", "noise_mix", "emg=1,hum=2",
                     "noise_mix: unknown component 'hum' (wander, mains, emg or motion)"},
        setting_case{"mix_negative", "noise_mix", "emg=-1",
                     "noise_mix needs shares from 0 to 1e6, as in wander=1,emg=2, not 'emg=-1'"},
        setting_case{"mix_silent", "noise_mix", "emg=0", "noise_mix gives no component a share"},
        setting_case{"noise_seed_zero", "noise_seed", "0", nullptr},
        setting_case{"start_leap_day", "start_time", "2024-02-29T23:59:59", nullptr},
        setting_case{"start_no_such_day", "start_time", "2023-02-29T00:00:00",
                     "invalid start_time '2023-02-29T00:00:00': no such date"},
        setting_case{"start_hour_24", "start_time", "2024-01-01T24:00:00",
                     "invalid start_time '2024-01-01T24:00:00': no such time of day"},
        setting_case{"start_before_edf", "start_time", "1984-12-31T00:00:00",
                     "invalid start_time '1984-12-31T00:00:00': the year must be 1985 to 2084 "
                     "(as EDF+ allows)"},
        setting_case{"start_with_space", "start_time", "2024-01-01 00:00:00",
                     "invalid start_time '2024-01-01 00:00:00': expected YYYY-MM-DDTHH:MM:SS"},
        setting_case{"noise_seed_two_to_the_53", "noise_seed", "9007199254740992", nullptr},
        setting_case{"noise_seed_past_two_to_the_53", "noise_seed", "9007199254740993",
                     "noise_seed must be between 0 and 9007199254740992"},
        setting_case{"bbb_left", "bbb", "left", nullptr},
        setting_case{"bbb_other", "bbb", "both", "bbb must be none, left or right, not 'both'"},
        setting_case{"st_inferior", "st", "II=0.2,III=0.2,aVF=0.2", nullptr},
        setting_case{"st_at_both_bounds", "st", "V1=-1,V2=1", nullptr},
        setting_case{"st_unknown_lead", "st", "II=0.2,V7=0.1",
                     "st: unknown lead 'V7' (the leads known: I II III aVR aVL aVF V1 V2 V3 V4 "
                     "V5 V6 X Y Z)"},
        setting_case{"st_lead_twice", "st", "II=0.2,II=0.1", "st: lead II is named twice"},
        setting_case{"st_no_level", "st", "II",
                     "st: expected LEAD=MV, not 'II' (as II=0.2,aVF=0.2)"},
        setting_case{"st_empty", "st", "", "st: expected LEAD=MV, not '' (as II=0.2,aVF=0.2)"},
        setting_case{"st_words", "st", "II=high", "st: II needs a number of mV, not 'high'"},
        setting_case{"st_above", "st", "V2=1.5", "st: V2 must be between -1 and 1 mV"},
        setting_case{"unknown", "tempo", "3", "unknown setting 'tempo'"}),
    [](const testing::TestParamInfo<setting_case>& info) { return std::string(info.param.what); });

TEST(SynthSettings, TheDefaultsAreTheEngineStartUpValuesAndDescribeThemselves) {
  const synth_settings s;
  // A default record must map to default engine parameters, so a default changed on one side only
  // fails here.
  EXPECT_EQ(engine_params(s), ecg_params{});
  // The line leaves out settings that have no value by default, such as beats, pvc or rhythm.
  // Adding a row with a default that is described changes this text.
  EXPECT_EQ(describe_settings(s),
            "hr=60 lf=0.1 hf=0.25 ratio=0.5 hrstd=1 noise=0 seed=1 series_beats=256 rate=256");
  EXPECT_FALSE(check_settings(s));
}

// Walks the table once, setting row after row in the same record, so that by the end each row
// holds a value other than its default. It then takes the description apart and sets a fresh
// record from it; equality shows that no row is missing from the line or loses anything in it.
TEST(SynthSettings, EveryRowSetsItsOwnFieldAndTheDescriptionReadsBack) {
  synth_settings s;
  std::set<std::string> names;
  for (const setting_def& row : setting_table()) {
    // The second member of insert's result is false when the name was already there, so two rows
    // of the same name fail.
    EXPECT_TRUE(names.insert(std::string(row.name)).second) << row.name;
    // Compares addresses, not contents: the lookup has to return the row in the table itself, not
    // a copy or an earlier row of the same name.
    EXPECT_EQ(find_setting(row.name), &row);
    // The upper bound is a value no default has: storing it changes exactly
    // what the row loads.
    const synth_settings before = s;
    if (row.kind == setting_kind::text) {
      // A text row takes a text of its own: one example per row.
      const std::map<std::string_view, std::string_view> examples = {
          {"pvc", "0.5"},
          {"pac", "0.25"},
          {"pvc_at", "3,7"},
          {"pac_at", "4"},
          {"rhythm", "sinus:10,af:5.5"},
          {"hr_schedule", "0:60,30:90.5"},
          {"wenckebach_ratio", "5:4"},
          {"mobitz2_ratio", "2:1"},
          {"escape", "ventricular"},
          {"junctional_p", "inverted"},
          {"wander", "0.3:0.2"},
          {"mains", "0.1:60"},
          {"noise_mix", "wander=2,emg=1"},
          {"leads", "II,V1,X"},
          {"qt_law", "bazett"},
          {"bbb", "right"},
          {"st", "II=0.2,V1=-0.1"},
          {"flutter_conduction", "3:1"},
          {"start_time", "2031-07-04T12:30:05"}};
      // A new text row without an example stops the test here, with its name, before at() could
      // throw.
      ASSERT_TRUE(examples.count(row.name)) << row.name;
      const std::string_view example = examples.at(row.name);
      ASSERT_FALSE(set_setting(s, row.name, example)) << row.name;
      // The text must come back character for character, so an example has to be written just as
      // the row writes its value. A spelling that means the same but is written differently would
      // fail here although it was accepted.
      EXPECT_EQ(row.load_text(s), example) << row.name;
      EXPECT_NE(s, before) << row.name;
      continue;
    }
    // This also checks that the upper bound itself is accepted, and that the shortest text of a
    // number reads back as the same double, since the next check compares exactly.
    ASSERT_FALSE(set_setting(s, row.name, shortest_number_text(row.hi))) << row.name;
    EXPECT_EQ(row.load(s), std::optional<double>(row.hi)) << row.name;
    EXPECT_NE(s, before) << row.name;
  }
  // Every name=value pair of the description, set again by name, rebuilds
  // the same record.
  synth_settings rebuilt;
  const std::string line = describe_settings(s);
  std::size_t start = 0;
  while (start < line.size()) {
    // For the last pair find returns npos, which min turns into the length of the line. The start
    // then moves one past the end and the loop stops. Splitting this way relies on no value
    // containing a space.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string pair = line.substr(start, end - start);
    // Only the first equals sign separates name from value, as some values contain more of them:
    // noise_mix=wander=2,emg=1 gives the name noise_mix and the value wander=2,emg=1.
    const std::size_t eq = pair.find('=');
    ASSERT_NE(eq, std::string::npos) << pair;
    ASSERT_FALSE(set_setting(rebuilt, pair.substr(0, eq), pair.substr(eq + 1))) << pair;
    start = end + 1;
  }
  // Holds only if the description names every row that was set; one left out would keep its
  // default in rebuilt.
  EXPECT_EQ(rebuilt, s);
}

TEST(SynthSettings, TheLengthSettingsAreDescribedOnlyWhenGiven) {
  synth_settings s;
  ASSERT_FALSE(set_setting(s, "beats", "100"));
  EXPECT_EQ(describe_settings(s),
            "hr=60 lf=0.1 hf=0.25 ratio=0.5 hrstd=1 noise=0 seed=1 series_beats=256 rate=256 "
            "beats=100");
  s.beats.reset();
  ASSERT_FALSE(set_setting(s, "duration", "60.5"));
  // Everything after the last space is the last pair, so this also fixes the place of duration at
  // the end of the line.
  EXPECT_EQ(describe_settings(s).substr(describe_settings(s).rfind(' ') + 1), "duration=60.5");
}

// Numbers are written with the fewest digits that read back as the same double. The 17 digits
// given for hr therefore come out as 72.12345678901235, while the last digit of lf has to stay
// because 0.1 is a different double. The space closing each searched text makes sure that no
// further digits follow.
TEST(SynthSettings, TheDescriptionKeepsEveryDigitOfAValue) {
  synth_settings s;
  ASSERT_FALSE(set_setting(s, "hr", "72.123456789012345"));
  ASSERT_FALSE(set_setting(s, "lf", "0.1000000000000001"));
  const std::string line = describe_settings(s);
  EXPECT_NE(line.find("hr=72.12345678901235 "), std::string::npos) << line;
  EXPECT_NE(line.find("lf=0.1000000000000001 "), std::string::npos) << line;
}

// The hrstd limit is inclusive: at hr 50 a value of 5 passes and 5.1 does not. At hr 10 and rate
// 256, 2048 series beats take 12288 s or 3145728 samples, within 2^22 = 4194304, while 4096 take
// twice that. The limit does not apply to beats, where 100000 passes. A duration needs at least
// half a sample: at rate 64, 0.0078125 s is exactly 0.5 and passes, 0.0078 s is 0.4992 and is
// refused.
TEST(SynthSettings, CrossSettingRules) {
  struct rule_case {
    std::vector<std::pair<const char*, const char*>> set;
    const char* error;
  };
  for (const rule_case& c : std::vector<rule_case>{
           {{{"hr", "50"}, {"hrstd", "5"}}, nullptr},
           {{{"hr", "50"}, {"hrstd", "5.1"}}, "hrstd must be at most a tenth of hr (5)"},
           {{{"hr", "10"}, {"series_beats", "2048"}}, nullptr},
           {{{"hr", "10"}, {"series_beats", "4096"}},
            "series_beats 4096 at rate 256 and hr 10 need a series longer than 2^22 samples"},
           {{{"hr", "10"}, {"beats", "2729"}}, nullptr},
           {{{"hr", "10"}, {"beats", "100000"}}, nullptr},
           {{{"rate", "64"}, {"duration", "65536"}}, nullptr},
           {{{"rate", "2048"}, {"duration", "100000"}}, nullptr},
           {{{"rate", "64"}, {"duration", "0.0078125"}}, nullptr},
           {{{"rate", "64"}, {"duration", "0.0078"}},
            "duration 0.0078 is less than one sample at rate 64"},
           {{{"beats", "10"}, {"duration", "10"}}, "beats and duration cannot both be given"},
       }) {
    synth_settings s;
    // Each value has to be accepted on its own, since set_setting does not apply the rules between
    // settings: beats and duration are both stored here, and only check_settings objects to the
    // pair.
    for (const auto& [name, value] : c.set) ASSERT_FALSE(set_setting(s, name, value)) << name;
    const auto error = check_settings(s);
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, c.error);
    }
  }
}

// Every row set away from its default, as text: the typed values read back
// from it set a fresh record to the very same settings, with no text between.
TEST(SynthSettingsTyped, EveryRowsTypedValueRebuildsTheSameSettings) {
  // A text row missing from this map makes at() throw below, which fails the test, so a new text
  // row needs an example here too.
  const std::map<std::string_view, std::string_view> text_examples = {
      {"pvc", "0.5"},
      {"pac", "0.25"},
      {"pvc_at", "3,7"},
      {"pac_at", "4"},
      {"rhythm", "sinus:10,af:5.5"},
      {"hr_schedule", "0:60,30:90.5"},
      {"wenckebach_ratio", "5:4"},
      {"mobitz2_ratio", "2:1"},
      {"escape", "ventricular"},
      {"junctional_p", "inverted"},
      {"wander", "0.3:0.2"},
      {"mains", "0.1:60"},
      {"noise_mix", "wander=2,emg=1"},
      {"leads", "II,V1,X"},
      {"qt_law", "bazett"},
      {"bbb", "right"},
      {"st", "II=0.2,V1=-0.1"},
      {"flutter_conduction", "variable"},
      {"start_time", "2031-07-04T12:30:05"}};
  synth_settings s;
  for (const setting_def& row : setting_table()) {
    const std::string text = row.kind == setting_kind::text
                                 ? std::string(text_examples.at(row.name))
                                 : shortest_number_text(row.hi);
    ASSERT_FALSE(set_setting(s, row.name, text)) << row.name;
  }
  synth_settings rebuilt;
  for (const setting_def& row : setting_table()) {
    const auto value = setting_value_of(row, s);
    // A row without a value would give an empty optional, and the lines below dereference it.
    ASSERT_TRUE(value) << row.name;
    const value_type type = value_type_of(row);
    // Ties the type a row declares to the alternative its value holds. The numbers are positions
    // in the setting_value variant, so reordering its alternatives breaks this check even if the
    // rows still work.
    EXPECT_EQ(value->index(), type == value_type::whole  ? 0u
                              : type == value_type::real ? 1u
                              : type == value_type::list ? 2u
                                                         : 3u)
        << row.name;
    ASSERT_FALSE(set_setting_value(rebuilt, row.name, *value)) << row.name;
  }
  EXPECT_EQ(rebuilt, s);
  // Spells out one list by its contents, since the round trip alone would not notice a change that
  // reading and setting undo between them. A value of another type makes std::get throw.
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(*setting_value_of(*find_setting("pvc_at"), s)),
            (std::vector<std::int64_t>{3, 7}));
  // Rows not set have no value.
  EXPECT_FALSE(setting_value_of(*find_setting("beats"), synth_settings{}));
  EXPECT_FALSE(setting_value_of(*find_setting("pvc"), synth_settings{}));
}

struct typed_case {
  const char* what;
  const char* name;
  // The type of the initializer picks the alternative, which is why the cases spell out
  // std::int64_t and std::string: 250.0 arrives as a real, and std::int64_t{72} as a whole number.
  setting_value value;
  const char* error;  // nullptr: accepted
};
void PrintTo(const typed_case& c, std::ostream* os) { *os << c.what; }

class SetSettingValue : public testing::TestWithParam<typed_case> {};

// As with texts, an accepted value must differ from the default for the inequality to hold, and a
// refusal must leave the record equal to its copy.
TEST_P(SetSettingValue, TakesItsTypeAndRefusesWithTheTextsMessageLeavingTheRecordAlone) {
  const typed_case& c = GetParam();
  synth_settings s;
  const synth_settings before = s;
  const auto error = set_setting_value(s, c.name, c.value);
  if (c.error == nullptr) {
    ASSERT_FALSE(error) << *error;
    EXPECT_NE(s, before);
  } else {
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, c.error);
    EXPECT_EQ(s, before);
  }
}

// Whole and real numbers cross over where nothing is lost: hr takes the integer 72 and rate takes
// 250.0, but not 250.5. A huge real such as 1e300 has to meet the range check before any
// conversion to an integer, which would be undefined for it. Texts do not cross over to number
// rows, so hr refuses the string 72. A beat list may be unsorted and repeat a beat, as 9,2,9 does,
// but a beat below 1 is refused with the list written out as text.
INSTANTIATE_TEST_SUITE_P(
    Values, SetSettingValue,
    testing::Values(
        typed_case{"hr_whole", "hr", std::int64_t{72}, nullptr},
        typed_case{"hr_above", "hr", 200.5, "hr must be between 10 and 200"},
        typed_case{"hr_nan", "hr", std::nan(""), "hr needs a number, not 'nan'"},
        typed_case{"hr_text", "hr", std::string("72"), "hr needs a number"},
        typed_case{"rate_whole_real", "rate", 250.0, nullptr},
        typed_case{"rate_fraction", "rate", 250.5, "rate needs a whole number, not '250.5'"},
        typed_case{"seed_huge_real", "seed", 1e300, "seed must be between 1 and 2147483646"},
        typed_case{"noise_seed_top", "noise_seed", std::int64_t{9007199254740992}, nullptr},
        typed_case{"noise_seed_past_2_53", "noise_seed", std::int64_t{9007199254740993},
                   "noise_seed must be between 0 and 9007199254740992"},
        typed_case{"pvc_probability", "pvc", 0.25, nullptr},
        typed_case{"pvc_above_one", "pvc", 1.5, "pvc must be between 0 and 1"},
        typed_case{"pvc_at_list", "pvc_at", std::vector<std::int64_t>{9, 2, 9}, nullptr},
        typed_case{"pvc_at_zero", "pvc_at", std::vector<std::int64_t>{3, 0},
                   "invalid pvc_at '3,0': '0' is not a beat number >= 1"},
        typed_case{"pvc_at_text", "pvc_at", std::string("3,5"), nullptr},
        typed_case{"rhythm_text", "rhythm", std::string("af:10"), nullptr},
        typed_case{"rhythm_number", "rhythm", 10.0, "rhythm needs a text"},
        typed_case{"unknown", "bpm", 60.0, "unknown setting 'bpm'"}),
    [](const testing::TestParamInfo<typed_case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace dalvo
