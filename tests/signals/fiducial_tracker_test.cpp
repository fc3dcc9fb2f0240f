// The crossing rule on phase sequences chosen by hand, with angles that are
// exact in binary so that ties and exact hits are what they look like.
#include "signals/fiducial_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace dalvo {
namespace {

constexpr double pi = 3.141592653589793;

beat_events hand_events() {
  beat_events e;
  e.angle = {-1.0, -0.25, 0.0, 0.25, 1.5};
  return e;
}

// Beat 0 from the start state at the R angle (its R is at sample 0), a wrap
// at sample 6, then one full beat: every case of the rule in turn.
const std::vector<double> hand_phases = {
    0.0,     // 0: the start, exactly at R: R at sample 0
    0.125,   // 1
    0.5,     // 2: S crossed, nearer to 1
    1.25,    // 3
    1.75,    // 4: T crossed, a tie (0.25 each side): the later sample
    3.0,     // 5
    -3.0,    // 6: the wrap: beat 1 starts here
    -1.25,   // 7
    -0.875,  // 8: P crossed, nearer to 8
    -0.375,  // 9
    0.0625,  // 10: Q (nearer 9) and R (nearer 10) in one step
    0.25,    // 11: S hit exactly
    1.5,     // 12: T hit exactly
};

TEST(FiducialTracker, AnnotatesEachCrossingAtTheNearerSampleWithItsBeat) {
  const std::vector<fiducial> want = {
      {0, wave::r, 0}, {1, wave::s, 0},  {4, wave::t, 0},  {8, wave::p, 1},
      {9, wave::q, 1}, {10, wave::r, 1}, {11, wave::s, 1}, {12, wave::t, 1},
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
      {0, wave::r, 0},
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
  // The start at the old angle, then the crossing of the new one.
  EXPECT_EQ(out, (std::vector<fiducial>{{0, wave::r, 0}, {2, wave::r, 0}}));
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
  for (const auto& [a, want] : std::vector<std::pair<double, double>>{{0.0, 0.0},
                                                                      {1.0, 1.0},
                                                                      {-1.0, -1.0},
                                                                      {pi, -pi},
                                                                      {-pi, -pi},
                                                                      {3 * pi, -pi},
                                                                      {2 * pi + 0.5, 0.5},
                                                                      {-2 * pi - 0.5, -0.5}}) {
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

// add_point against add(atan2(y, x)) for every sample, on paths that aim at
// the places a shortcut could go wrong: points exactly on a wave's line or
// its antipode, signed zeros, the origin, tiny and huge radii, NaN, angles
// changed mid-beat, waves left out, and add() and add_point mixed.
struct point_path {
  const char* what;
  std::function<void(std::vector<std::pair<double, double>>&)> make;
  int change_events_every = 0;  // 0: never
  int phase_every = 0;          // every n-th sample by add() on both; 0: never
};
void PrintTo(const point_path& c, std::ostream* os) { *os << c.what; }

class AddPoint : public testing::TestWithParam<point_path> {};

void circle(std::vector<std::pair<double, double>>& out, double radius, double from, double step,
            int count) {
  for (int i = 0; i < count; ++i) {
    const double a = from + step * i;
    out.emplace_back(radius * std::cos(a), radius * std::sin(a));
  }
}

TEST_P(AddPoint, FindsWhatThePhasesFind) {
  const point_path& c = GetParam();
  std::vector<std::pair<double, double>> points;
  c.make(points);
  beat_events e = hand_events();
  fiducial_tracker by_phase(e), by_point(e);
  std::vector<fiducial> want, got;
  std::mt19937_64 pick(7);
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (c.change_events_every != 0 && k % static_cast<std::size_t>(c.change_events_every) == 0) {
      for (double& a : e.angle) a += std::uniform_real_distribution<double>(-0.05, 0.05)(pick);
      e.present[pick() % wave_count] = pick() % 2 == 0;
      by_phase.set_events(e);
      by_point.set_events(e);
    }
    const auto [x, y] = points[k];
    by_phase.add(std::atan2(y, x), want);
    if (c.phase_every != 0 && k % static_cast<std::size_t>(c.phase_every) == 0) {
      by_point.add(std::atan2(y, x), got);
    } else {
      by_point.add_point(x, y, got);
    }
    ASSERT_EQ(got, want) << "after sample " << k;
    ASSERT_EQ(by_point.beat(), by_phase.beat()) << "after sample " << k;
  }
  EXPECT_EQ(by_point.samples(), static_cast<std::int64_t>(points.size()));
  EXPECT_FALSE(want.empty());
}

void on_every_line(std::vector<std::pair<double, double>>& out) {
  // Each wave's own point and its antipode, between ordinary points.
  for (int turn = 0; turn < 3; ++turn) {
    for (const double a : hand_events().angle) {
      out.emplace_back(std::cos(a - 0.3), std::sin(a - 0.3));
      out.emplace_back(std::cos(a), std::sin(a));
      out.emplace_back(std::cos(a + 0.3), std::sin(a + 0.3));
      out.emplace_back(std::cos(a + pi), std::sin(a + pi));
      out.emplace_back(std::cos(a + 0.3), std::sin(a + 0.3));
    }
  }
}

void signed_zeros_and_the_origin(std::vector<std::pair<double, double>>& out) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0, -0.0, 1.0, -1.0, 1e-300, -1e-300, 5e-324, 1e300, inf};
  for (const double x : values) {
    for (const double y : values) {
      out.emplace_back(x, y);
      out.emplace_back(-1.0, 0.0);
      out.emplace_back(x, -y);
      out.emplace_back(0.5, 0.5);
    }
  }
  out.emplace_back(std::nan(""), 1.0);
  out.emplace_back(-1.0, -0.0);
  out.emplace_back(-1.0, 0.0);
  out.emplace_back(-1.0, -0.0);
  out.emplace_back(1.0, std::nan(""));
  circle(out, 1.0, 0.0, 0.1, 130);
}

void hovering_about_the_lines(std::vector<std::pair<double, double>>& out) {
  // Back and forth across each ray, by steps from far below the margin to
  // well above it, then on to the next.
  for (const double a : hand_events().angle) {
    for (const double ray : {a, a + pi}) {
      for (const double d : {1e-15, 1e-12, 1e-10, 1e-9, 1e-8, 1e-6, 1e-3}) {
        for (const double side : {-d, d, -d, -2 * d, d, 2 * d}) {
          out.emplace_back(std::cos(ray + side), std::sin(ray + side));
        }
      }
      out.emplace_back(std::cos(ray + 0.2), std::sin(ray + 0.2));
    }
  }
  // Within a few ulps of each ray, where a rounded side and a rounded phase
  // may disagree on which side of it a point lies.
  std::mt19937_64 random(3);
  std::uniform_int_distribution<int> ulps(-4, 4);
  const auto nudge = [&](double v) {
    for (int n = ulps(random); n != 0; n += n > 0 ? -1 : 1) {
      v = std::nextafter(v, n > 0 ? HUGE_VAL : -HUGE_VAL);
    }
    return v;
  };
  for (const double a : hand_events().angle) {
    for (const double ray : {a, a + pi}) {
      for (int i = 0; i < 3000; ++i) {
        const double d = (i % 2 == 0 ? 1 : -1) * 1e-16 * (i % 7);
        out.emplace_back(nudge(std::cos(ray + d)), nudge(std::sin(ray + d)));
      }
      out.emplace_back(std::cos(ray + 0.2), std::sin(ray + 0.2));
    }
  }
}

void random_walks(std::vector<std::pair<double, double>>& out) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> step(-0.02, 0.2), radius(0.5, 1.5);
  double a = 0.0;
  for (int i = 0; i < 20000; ++i) {
    a += step(random);
    const double r = i % 997 == 0 ? 1e-250 : i % 991 == 0 ? 1e250 : radius(random);
    out.emplace_back(r * std::cos(a), r * std::sin(a));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AddPoint,
    testing::Values(
        point_path{"on_every_line", on_every_line},
        point_path{"signed_zeros_and_the_origin", signed_zeros_and_the_origin},
        point_path{"fine_steps", [](auto& out) { circle(out, 1.0, 0.0, 0.001, 20000); }},
        point_path{"coarse_steps_backwards", [](auto& out) { circle(out, 2.0, 3.0, -0.7, 400); }},
        point_path{"steps_of_nearly_a_turn", [](auto& out) { circle(out, 1.0, 0.0, 3.1, 400); }},
        point_path{"hovering_about_the_lines", hovering_about_the_lines},
        point_path{"random_walks", random_walks}, point_path{"angles_changing", random_walks, 37},
        point_path{"mixed_with_phases", random_walks, 0, 7},
        point_path{"mixed_and_changing", random_walks, 53, 5}),
    [](const testing::TestParamInfo<point_path>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace dalvo
