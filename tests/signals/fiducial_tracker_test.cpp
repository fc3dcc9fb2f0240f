// The crossing rule on phase sequences chosen by hand, with angles that are
// exact in binary so that ties and exact hits are what they look like.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signals/fiducial_tracker.h"

namespace dalvo {
namespace {

constexpr double pi = 3.141592653589793;

beat_events hand_events() {
  beat_events e;
  e.angle = {-1.0, -0.25, 0.0, 0.25, 1.5};
  return e;
}

// Beat 0 from the start state at the R angle, a wrap at sample 6, then one
// full beat: every case of the rule in turn.
const std::vector<double> hand_phases = {
    0.0,    // 0: the start, exactly at R: no event
    0.125,  // 1
    0.5,    // 2: S crossed, nearer to 1
    1.25,   // 3
    1.75,   // 4: T crossed, a tie (0.25 each side): the later sample
    3.0,    // 5
    -3.0,   // 6: the wrap: beat 1 starts here
    -1.25,  // 7
    -0.875, // 8: P crossed, nearer to 8
    -0.375, // 9
    0.0625, // 10: Q (nearer 9) and R (nearer 10) in one step
    0.25,   // 11: S hit exactly
    1.5,    // 12: T hit exactly
};

TEST(FiducialTracker, AnnotatesEachCrossingAtTheNearerSampleWithItsBeat) {
  const std::vector<fiducial> want = {
      {1, wave::s, 0}, {4, wave::t, 0},  {8, wave::p, 1},  {9, wave::q, 1},
      {10, wave::r, 1}, {11, wave::s, 1}, {12, wave::t, 1},
  };
  EXPECT_EQ(find_fiducials(hand_phases, hand_events()), want);

  fiducial_tracker tracker(hand_events());
  std::vector<fiducial> out;
  std::vector<std::int64_t> beats;
  for (const double theta : hand_phases) {
    tracker.add(theta, out);
    beats.push_back(tracker.beat());
  }
  EXPECT_EQ(out, want);
  EXPECT_EQ(tracker.samples(), 13);
  EXPECT_EQ(beats, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(FiducialTracker, EventsChangedBetweenBeatsApplyFromTheNextSample) {
  fiducial_tracker tracker(hand_events());
  std::vector<fiducial> out;
  for (std::size_t k = 0; k < hand_phases.size(); ++k) {
    if (k == 7) {
      beat_events ventricular = hand_events();
      ventricular.present[static_cast<int>(wave::p)] = false;
      ventricular.type = beat_type::ventricular;
      tracker.set_events(ventricular);
    }
    tracker.add(hand_phases[k], out);
  }
  const std::vector<fiducial> want = {
      {1, wave::s, 0},
      {4, wave::t, 0},
      {9, wave::q, 1, beat_type::ventricular},
      {10, wave::r, 1, beat_type::ventricular},
      {11, wave::s, 1, beat_type::ventricular},
      {12, wave::t, 1, beat_type::ventricular},
  };
  EXPECT_EQ(out, want);
}

TEST(FiducialTracker, AnAngleMovedBetweenSamplesJudgesTheNextStepFromBothEnds) {
  beat_events e;
  e.present = {false, false, true, false, false};
  e.angle = {-1.0, -0.5, 0.0, 0.5, 1.5};
  fiducial_tracker tracker(e);
  std::vector<fiducial> out;
  tracker.add(0.0, out);
  tracker.add(0.125, out);
  e.angle[2] = 0.1875;  // now between the last sample and the next
  tracker.set_events(e);
  tracker.add(0.25, out);
  EXPECT_EQ(out, (std::vector<fiducial>{{2, wave::r, 0}}));
}

TEST(FiducialTracker, AnEventCrossedAtTheWrapBelongsToTheSampleItIsNearer) {
  // An event just below pi: crossed between 3.0 and -3.0 (the wrap), nearer
  // to the sample before it, so it stays in the beat that ends there.
  beat_events e;
  e.angle = {3.1, 3.1, 3.1, 3.1, 3.1};
  e.present = {false, false, false, false, true};
  EXPECT_EQ(find_fiducials({0.0, 3.0, -3.0}, e), (std::vector<fiducial>{{1, wave::t, 0}}));
  e.angle[4] = -3.1;
  EXPECT_EQ(find_fiducials({0.0, 3.0, -3.0}, e), (std::vector<fiducial>{{2, wave::t, 1}}));
}

TEST(WrapAngle, MapsIntoMinusPiToPi) {
  for (const auto& [a, want] : std::vector<std::pair<double, double>>{
           {0.0, 0.0}, {1.0, 1.0}, {-1.0, -1.0}, {pi, -pi}, {-pi, -pi},
           {3 * pi, -pi}, {2 * pi + 0.5, 0.5}, {-2 * pi - 0.5, -0.5}}) {
    EXPECT_NEAR(wrap_angle(a), want, 1e-15) << a;
  }
  for (double a = -20.0; a < 20.0; a += 0.001) {
    const double w = wrap_angle(a);
    ASSERT_GE(w, -pi) << a;
    ASSERT_LT(w, pi) << a;
  }
  EXPECT_LT(wrap_angle(std::nextafter(pi, 0.0)), pi);
  // Near 0 the sign survives: an angle a hair below an event is below it.
  EXPECT_EQ(wrap_angle(-1e-20), -1e-20);
  EXPECT_EQ(wrap_angle(1e-300), 1e-300);
}

TEST(FiducialTracker, APhaseAHairBeforeAnEventStillCrossesIt) {
  beat_events e;
  e.angle = {-1.0, -0.25, 0.1, 0.25, 1.5};
  e.present = {false, false, true, false, false};
  const double just_below = std::nextafter(0.1, 0.0);
  EXPECT_EQ(find_fiducials({0.0, just_below, 0.2}, e), (std::vector<fiducial>{{1, wave::r, 0}}));
}

}  // namespace
}  // namespace dalvo
