// Tests of dalvo-ctl's part of the plot: its caption and how a failure to
// draw becomes one of its own. The drawing is tested with the plot library.
#include "ecg_plot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ctl_failure.h"
#include "strip_fixture.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using ::testing::StartsWith;

TEST(EcgPlot, CaptionNamesTheScaleTheSettingsAndTheMeasuredRate) {
  ecg_strip strip = test::load_strip("ecg_60bpm");
  // The duration is 722 / 256 = 2.8203 s, shown to two decimals.
  EXPECT_EQ(plot_strip_of(strip, std::nullopt).caption.at(0),
            "25 mm/s   10 mm/mV   256 Hz   722 samples (2.82 s)   dalvo");
  // This check has to run before settings are assigned below, because the fallback text is
  // expected only while the strip carries none of its own.
  EXPECT_EQ(plot_caption_settings(strip), "settings: those in force in the service");
  strip.settings = synthesis_settings{72, 0.12, 0.3, 0.6};
  EXPECT_EQ(plot_caption_settings(strip),
            "settings: HR 72 bpm   LF 0.12 Hz   HF 0.3 Hz   LF/HF 0.6");
  // 71.96 rounds to one decimal and keeps its trailing zero, giving 72.0.
  EXPECT_EQ(plot_caption_measured(heart_rate_estimate{71.96, 3}),
            "heart rate: 72.0 bpm, measured from 3 R peaks");
  EXPECT_EQ(plot_caption_measured(std::nullopt),
            "heart rate: not measurable (fewer than 2 R peaks)");
  // The strip still holds the settings assigned above, so the middle line is the HR 72 text.
  EXPECT_EQ(plot_strip_of(strip, heart_rate_estimate{71.96, 3}).caption,
            (std::vector<std::string>{"25 mm/s   10 mm/mV   256 Hz   722 samples (2.82 s)   dalvo",
                                      plot_caption_settings(strip),
                                      "heart rate: 72.0 bpm, measured from 3 R peaks"}));
}

TEST(EcgPlot, AnUnwritablePathIsAnOutputFailureNamingTheUsersFile) {
  test::temp_dir dir;
  for (plot_format format : {plot_format::png, plot_format::svg, plot_format::pdf}) {
    try {
      // The directory "missing" is not created, so the write cannot succeed. The last argument
      // differs from the real path, which shows that the message uses the user's name for the
      // file.
      write_plot(dir / "missing/ecg", format, test::load_strip("ecg_60bpm"), std::nullopt,
                 "ecg.png");
      // Reached only if write_plot returns normally. The failure is non-fatal, so the remaining
      // formats are still tried.
      ADD_FAILURE() << "no failure";
    } catch (const ctl_failure& failure) {
      EXPECT_EQ(failure.status(), exit_status::output);
      EXPECT_THAT(failure.what(), StartsWith("cannot write ecg.png: "));
    }
  }
}

}  // namespace
}  // namespace dalvo
