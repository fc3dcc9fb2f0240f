// The number reader: what every option, column and list item accepts as a
// number, and the writer whose texts read back to the same value.
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace dalvo {
namespace {

TEST(NumberText, ARealIsACompleteFiniteDecimalNumberAndNothingElse) {
  struct real_case {
    const char* text;
    std::optional<double> value;
  };
  const real_case cases[] = {
      {"72", 72.0},  {"-0.5", -0.5}, {"1e-3", 1e-3}, {"0.1", 0.1}, {"", {}},    {"72x", {}},
      {" 72", {}},   {"72 ", {}},    {"+72", {}},    {"0x10", {}}, {"nan", {}}, {"inf", {}},
      {"1e999", {}}, {"-1e999", {}}, {"1,5", {}},    {"--1", {}},
  };
  for (const real_case& c : cases) EXPECT_EQ(parse_real(c.text), c.value) << "'" << c.text << "'";
}

TEST(NumberText, AWholeNumberHasDigitsOnlyAndFitsSixtyFourBits) {
  struct whole_case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const whole_case cases[] = {
      {"72", 72},
      {"-3", -3},
      {"9007199254740993", 9007199254740993},  // 2^53 + 1: kept exact, not rounded to 2^53
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", {}},
      {"7.0", {}},
      {"1e3", {}},
      {"+7", {}},
      {" 7", {}},
      {"", {}},
  };
  for (const whole_case& c : cases) EXPECT_EQ(parse_whole(c.text), c.value) << "'" << c.text << "'";
}

TEST(NumberText, ADecimalCommaLocaleDoesNotChangeWhatIsRead) {
  // Where the machine has no such locale the C locale stays, and the test
  // still checks the reader under it.
  const char* const was = std::setlocale(LC_NUMERIC, nullptr);
  const std::string before = was != nullptr ? was : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(parse_real("0.25"), 0.25);
  EXPECT_EQ(parse_real("0,25"), std::nullopt);
  EXPECT_EQ(shortest_number_text(0.25), "0.25");
  std::setlocale(LC_NUMERIC, before.c_str());
}

TEST(NumberText, EveryWrittenNumberReadsBackToTheSameDouble) {
  for (const double v : {0.1, 1.0 / 3.0, 72.0, 1e6, 123456789012345.0, 1e-300, -2.5e-7, 0.0}) {
    const std::string text = shortest_number_text(v);
    ASSERT_EQ(parse_real(text), v) << text;
  }
  EXPECT_EQ(shortest_number_text(1e6), "1000000");
  EXPECT_EQ(shortest_number_text(0.1), "0.1");
}

}  // namespace
}  // namespace dalvo
