// Live settings: changes by JSON through the settings table, refused whole
// with the table's own messages.
#include "monitor/live_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dalvo::monitor {
namespace {

using json = nlohmann::json;

// Calls apply_change with a list of overrides and a JSON body, and checks the variant it returns:
// an accepted_change with the merged overrides and the settings built from them, or one string
// saying why the whole body was refused. The first test feeds the overrides of one accepted change
// into the next, and settings_json makes the result readable.
TEST(LiveSettings, AChangeKeepsTheSettingsNotNamedAndNullGoesBackToTheStartUpValue) {
  const setting_overrides start{{"hr", "75"}, {"pvc", "0.2"}};
  auto change = apply_change(start, R"({"hr": 90, "pac": "0.1", "noise": 0.05})");
  ASSERT_TRUE(std::holds_alternative<accepted_change>(change)) << std::get<std::string>(change);
  const json now = json::parse(settings_json(std::get<accepted_change>(change).settings));
  EXPECT_EQ(now["hr"], 90.0);
  EXPECT_EQ(now["pvc"], "0.2");
  EXPECT_EQ(now["pac"], "0.1");
  EXPECT_EQ(now["noise"], 0.05);
  // Named neither in start nor in the body, so this is the default.
  EXPECT_EQ(now["rate"], 256);
  EXPECT_TRUE(now["rhythm"].is_null());
  EXPECT_FALSE(now.contains("beats"));

  // Builds on the overrides of the first change, not on start. The null also removes the "0.2"
  // given in start, so pvc reads null afterwards.
  auto back = apply_change(std::get<accepted_change>(change).overrides, R"({"pvc": null})");
  ASSERT_TRUE(std::holds_alternative<accepted_change>(back));
  EXPECT_TRUE(
      json::parse(settings_json(std::get<accepted_change>(back).settings))["pvc"].is_null());
}

TEST(LiveSettings, ARefusedChangeSaysWhyInOneLine) {
  // The noise override is there for the snr case, which is refused only in combination with it. No
  // hr is given, so the hrstd limit is a tenth of the default 60, which is 6.
  const setting_overrides start{{"noise", "0.1"}};
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"hr": 300})", "hr must be between 10 and 200"},
      {R"({"hr": "fast"})", "hr needs a number, not 'fast'"},
      {R"({"hr": true})", "hr needs a number, not 'true'"},
      {R"({"seed": 1.5})", "seed needs a whole number, not '1.5'"},
      {R"({"hr": 90, "bogus": 1})", "unknown setting 'bogus'"},
      {R"({"beats": 10})", "unknown setting 'beats'"},
      {R"({"rhythm": "vf:10"})", nullptr},  // the episode parser's own message
      {R"({"snr": 10})", "snr cannot be combined with noise (the uniform noise)"},
      {R"({"hrstd": 15})", "hrstd must be at most a tenth of hr (6)"},
      {R"({"rate": 512})",
       "rate cannot change while the monitor runs (give --rate when starting it)"},
      {R"([1, 2])", "the settings must be a JSON object"},
  };
  for (const auto& c : cases) {
    const auto change = apply_change(start, c.body);
    ASSERT_TRUE(std::holds_alternative<std::string>(change)) << c.body;
    const std::string& why = std::get<std::string>(change);
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    if (c.message != nullptr) {
      EXPECT_EQ(why, c.message) << c.body;
    } else {
      EXPECT_THAT(why, testing::StartsWith("invalid rhythm")) << c.body;
    }
  }
  // The body ends where the value should be, so parsing itself fails before any setting is looked
  // at.
  const auto broken = apply_change(start, R"({"hr": )");
  ASSERT_TRUE(std::holds_alternative<std::string>(broken));
  EXPECT_THAT(std::get<std::string>(broken),
              testing::StartsWith("the settings are not valid JSON: parse error at line 1"));
}

}  // namespace
}  // namespace dalvo::monitor
