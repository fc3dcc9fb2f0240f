// The z equation: the shortcut evaluation against the plain formula, bit for
// bit, over the whole circle and the corner cases of its rules.
#include "synthesis/event_terms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "synthesis/waveform_model.h"

namespace dalvo {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

event_terms terms_at(double hrmean) {
  ecg_params p;
  p.hrmean = hrmean;
  std::int64_t seed = 0;
  ran1_state table;
  synthesis_run run(p, seed, table);
  prepare_event_tables(run);
  return event_terms(run);
}

TEST(EventTerms, GiveThePlainFormulasBitsAroundTheWholeCircle) {
  for (double hr : {10.0, 23.0, 60.0, 137.0, 200.0}) {
    const event_terms e = terms_at(hr);
    for (int k = -3000; k <= 3000; ++k) {
      const double theta = M_PI * k / 3000.0;
      for (double z : {-0.03, -1e-12, 0.0, 1e-300, 2e-4, 0.04, 0.9}) {
        for (double s : {-1.0, 0.0, 0.3}) {
          ASSERT_EQ(bits(e.z_derivative(theta, s, z)), bits(e.z_derivative_plainly(theta, s, z)))
              << "hr " << hr << " theta " << theta << " z " << z << " sin " << s;
        }
      }
    }
  }
}

// From a point instead of an angle: after an evaluation with every event
// below the baseline's last bit the next is first tried without atan2, so
// each point is evaluated twice in a row, at radii around the unit circle.
TEST(EventTerms, GiveThePlainFormulasBitsFromAPointWithOrWithoutTheAngle) {
  for (double hr : {10.0, 15.0, 60.0, 200.0}) {
    event_terms e = terms_at(hr);
    for (int k = -2000; k <= 2000; ++k) {
      const double theta = M_PI * k / 2000.0;
      for (double radius : {0.98, 1.0, 1.03}) {
        const double x = radius * std::cos(theta), y = radius * std::sin(theta);
        const double r = std::sqrt(x * x + y * y);
        for (double z : {-0.02, 1e-7, 0.03}) {
          const double want = e.z_derivative_plainly(std::atan2(y, x), 0.2, z);
          ASSERT_EQ(bits(e.z_derivative_at(x, y, r, 0.2, z)), bits(want)) << hr << " " << theta;
          ASSERT_EQ(bits(e.z_derivative_at(x, y, r, 0.2, z)), bits(want)) << hr << " " << theta;
        }
      }
    }
  }
}

TEST(EventTerms, GiveThePlainFormulasBitsAtTheCornersOfTheRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double hr : {10.0, 60.0, 200.0}) {
    const event_terms e = terms_at(hr);
    const double f = std::sqrt(hr / 60.0);
    // On an event angle (a zero distance), at +-pi, where the baseline
    // cancels z exactly (c = 0), and tiny or huge values of z.
    for (double theta : {0.0, -0.0, M_PI, -M_PI, 0.2617993877991494 * f, 1.5707963267948966,
                         std::nextafter(0.0, 1.0), 1e-300, 3.0, -3.0}) {
      for (auto [s, z] : {std::pair{0.0, 0.0}, std::pair{1.0, 0.005}, std::pair{-1.0, -0.005},
                          std::pair{0.0, 1e-310}, std::pair{0.0, -1e-200}, std::pair{0.5, 1e30}}) {
        EXPECT_EQ(bits(e.z_derivative(theta, s, z)), bits(e.z_derivative_plainly(theta, s, z)))
            << hr << " " << theta << " " << s << " " << z;
      }
    }
    EXPECT_TRUE(std::isnan(e.z_derivative(nan, 0.0, 0.04)));
    EXPECT_TRUE(std::isnan(e.z_derivative(0.5, 0.0, nan)));
  }
}

}  // namespace
}  // namespace dalvo
