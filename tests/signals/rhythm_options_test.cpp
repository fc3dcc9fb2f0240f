// The rhythm options' texts: what is accepted, and the one line a bad one gets.
#include "signals/rhythm_options.h"

#include <gtest/gtest.h>

namespace dalvo {
namespace {

// The parsers return an empty optional on success and fill their last argument; ASSERT_EQ ends the
// test at a refusal, so no stale or half-filled list is compared.
TEST(RhythmOptions, EpisodesScheduleAndBeatListsReadBack) {
  std::vector<rhythm_episode> episodes;
  ASSERT_EQ(parse_rhythm_episodes("rhythm", "sinus:60,af:30.5,sinus:1e1", episodes), std::nullopt);
  EXPECT_EQ(episodes, (std::vector<rhythm_episode>{{rhythm_kind::sinus, 60},
                                                   {rhythm_kind::atrial_fibrillation, 30.5},
                                                   {rhythm_kind::sinus, 10}}));
  // The vector still holds the three episodes read above. Expecting exactly these four shows that
  // a parse replaces the old contents and does not append to them.
  ASSERT_EQ(parse_rhythm_episodes("rhythm", "afl:5,vt:2,bigeminy:3,trigeminy:4", episodes),
            std::nullopt);
  EXPECT_EQ(episodes, (std::vector<rhythm_episode>{{rhythm_kind::atrial_flutter, 5},
                                                   {rhythm_kind::ventricular_tachycardia, 2},
                                                   {rhythm_kind::bigeminy, 3},
                                                   {rhythm_kind::trigeminy, 4}}));
  std::vector<rate_point> schedule;
  ASSERT_EQ(parse_rate_schedule("hr_schedule", "0:60,120:150,300:70", schedule), std::nullopt);
  EXPECT_EQ(schedule, (std::vector<rate_point>{{0, 60}, {120, 150}, {300, 70}}));
  std::vector<std::int64_t> beats;
  // The list comes back sorted and without its duplicate: 25,10,25 gives 10, 25.
  ASSERT_EQ(parse_beat_list("pvc_at", "25,10,25", beats), std::nullopt);
  EXPECT_EQ(beats, (std::vector<std::int64_t>{10, 25}));
}

TEST(RhythmOptions, BadTextsNameTheOptionAndTheReason) {
  struct bad_case {
    const char* option;
    const char* text;
    const char* message;
  };
  // Messages are compared whole, so a new rhythm name or a reworded reason has to be carried into
  // these rows. The rows also pin edge cases: names are case-sensitive (AFL), nan is no length, a
  // number may not have trailing letters (60x), equal times do not count as increasing, and an
  // empty item between commas is reported as ''.
  const bad_case cases[] = {
      {"rhythm", "sinus:60,vf:5",
       "invalid rhythm 'sinus:60,vf:5': rhythm 'vf' is not sinus, af, afl, vt, bigeminy, "
       "trigeminy, avb1, wenckebach, mobitz2, chb or junctional"},
      {"rhythm", "AFL:5",
       "invalid rhythm 'AFL:5': rhythm 'AFL' is not sinus, af, afl, vt, bigeminy, trigeminy, "
       "avb1, wenckebach, mobitz2, chb or junctional"},
      {"rhythm", "sinus", "invalid rhythm 'sinus': expected NAME:SECONDS[,NAME:SECONDS...]"},
      {"rhythm", "af:0",
       "invalid rhythm 'af:0': episode length '0' is not a number of seconds above 0"},
      {"rhythm", "af:nan",
       "invalid rhythm 'af:nan': episode length 'nan' is not a number of seconds above 0"},
      {"rhythm", "", "invalid rhythm '': expected NAME:SECONDS[,NAME:SECONDS...]"},
      {"hr_schedule", "0:60,0:70",
       "invalid hr_schedule '0:60,0:70': times must increase from point to point"},
      {"hr_schedule", "0:250", "invalid hr_schedule '0:250': rate '250' is not within 10..200 bpm"},
      {"hr_schedule", "-1:60", "invalid hr_schedule '-1:60': time '-1' is not a number >= 0"},
      {"hr_schedule", "5:60x", "invalid hr_schedule '5:60x': rate '60x' is not within 10..200 bpm"},
      {"pvc_at", "10,0", "invalid pvc_at '10,0': '0' is not a beat number >= 1"},
      {"pac_at", "10,,12", "invalid pac_at '10,,12': '' is not a beat number >= 1"},
      {"pvc", "1.5", "invalid pvc '1.5': not a probability within 0..1"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.text);
    std::vector<rhythm_episode> episodes;
    std::vector<rate_point> schedule;
    std::vector<std::int64_t> beats;
    double p = 0.0;
    // A std::string makes the comparisons below compare text; on the const char* they would
    // compare addresses.
    const std::string option = c.option;
    // Any option not named here goes to the beat list parser, as pvc_at and pac_at do. A row for
    // an option of another form needs a branch of its own.
    const auto message = option == "rhythm"        ? parse_rhythm_episodes(option, c.text, episodes)
                         : option == "hr_schedule" ? parse_rate_schedule(option, c.text, schedule)
                         : option == "pvc"         ? parse_beat_probability(option, c.text, p)
                                                   : parse_beat_list(option, c.text, beats);
    // Comparing optionals lets a text that is wrongly accepted fail its own row, with nothing
    // empty dereferenced, and the loop goes on.
    EXPECT_EQ(message, std::optional<std::string>(c.message));
  }
}

TEST(RhythmOptions, ScheduledRateIsStraightBetweenPointsAndFlatOutside) {
  const std::vector<rate_point> s = {{10, 60}, {20, 120}, {30, 90}};
  struct point {
    double t, bpm;
  };
  // Halfway from 10 to 20 s the rate is 60 + 0.5 * (120 - 60) = 90, and at 25 s it is 120 + 0.5 *
  // (90 - 120) = 105. Before the first point its 60 holds, not the fallback of 75.
  for (const point p : {point{0, 60}, point{10, 60}, point{15, 90}, point{20, 120}, point{25, 105},
                        point{30, 90}, point{1e6, 90}}) {
    EXPECT_DOUBLE_EQ(scheduled_rate(s, 75.0, p.t), p.bpm) << "t " << p.t;
  }
  // Only an empty schedule yields the fallback rate, returned exactly.
  EXPECT_EQ(scheduled_rate({}, 75.0, 3.0), 75.0);
}

}  // namespace
}  // namespace dalvo
