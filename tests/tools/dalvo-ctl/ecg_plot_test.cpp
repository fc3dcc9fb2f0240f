// Tests of ecg_plot: the picture decodes, has its size, and shows ECG paper,
// the calibration pulse and the trace where the scale puts them.
#include "ecg_plot.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "ctl_failure.h"
#include "strip_fixture.h"
#include "temp_dir.h"

namespace dalvo {
namespace {

using ::testing::HasSubstr;

struct png_image {
  explicit png_image(const std::string& path)
      : surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy) {}
  bool ok() const { return cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface.get()); }
  int height() const { return cairo_image_surface_get_height(surface.get()); }
  // Red, green, blue of one pixel, 0..255.
  std::array<int, 3> at(int x, int y) const {
    cairo_surface_flush(surface.get());
    const unsigned char* row = cairo_image_surface_get_data(surface.get()) +
                               y * cairo_image_surface_get_stride(surface.get());
    std::uint32_t px;
    std::memcpy(&px, row + 4 * x, 4);
    return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff),
            static_cast<int>(px & 0xff)};
  }
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface;
};

// Pixel of a point given in millimetres from the grid's top left corner
// (the page has a 3 mm margin).
int px(double mm) { return static_cast<int>(std::lround((mm + 3.0) * plot_png_px_per_mm)); }

bool is_ink(std::array<int, 3> c) { return c[0] < 100 && c[1] < 100 && c[2] < 100; }
bool is_red_line(std::array<int, 3> c) { return c[0] > 180 && c[1] < 150 && c[2] < 150; }
bool is_paper(std::array<int, 3> c) { return c[0] > 240 && c[1] > 230 && c[2] > 225; }

TEST(EcgPlot, PngDecodesAtTenPixelsPerMillimetreOfThePage) {
  test::temp_dir dir;
  const ecg_strip strip = test::load_strip("ecg_60bpm");
  write_plot(dir / "ecg.png", plot_format::png, strip, measure_heart_rate(strip.samples, 256.0));
  const png_image png(dir / "ecg.png");
  ASSERT_TRUE(png.ok());
  const plot_size_mm page = plot_page_size(strip);
  // 722 samples = 70.5 mm after the 15 mm of the calibration pulse: a
  // 90 mm grid; 25 mm of grid and 15 mm of caption; 3 mm margins.
  EXPECT_DOUBLE_EQ(page.width, 96.0);
  EXPECT_DOUBLE_EQ(page.height, 46.0);
  EXPECT_EQ(png.width(), 960);
  EXPECT_EQ(png.height(), 460);
}

TEST(EcgPlot, DrawsRedGridThePulseAtOneMillivoltAndTheTraceAtScale) {
  test::temp_dir dir;
  ecg_strip strip;
  strip.samples.assign(722, 0.5f);  // a flat 0.5 mV line: 5 mm above the baseline
  write_plot(dir / "flat.png", plot_format::png, strip, std::nullopt);
  const png_image png(dir / "flat.png");
  ASSERT_TRUE(png.ok());
  // Baseline 15 mm below the top of the grid; 10 mm/mV.
  EXPECT_TRUE(is_ink(png.at(px(7.5), px(15.0 - 10.0)))) << "top of the 1 mV pulse";
  EXPECT_TRUE(is_ink(png.at(px(5.0), px(10.0)))) << "rising edge of the pulse";
  EXPECT_TRUE(is_ink(png.at(px(40.0), px(15.0 - 5.0)))) << "the 0.5 mV trace";
  EXPECT_FALSE(is_ink(png.at(px(40.0), px(15.0)))) << "nothing at the baseline under the trace";
  EXPECT_TRUE(is_red_line(png.at(px(50.0), px(2.5)))) << "a major line every 5 mm";
  EXPECT_TRUE(is_paper(png.at(px(51.5), px(2.5)))) << "paper between minor lines";
  EXPECT_FALSE(is_paper(png.at(px(52.0), px(2.5)))) << "a minor line every 1 mm";
}

TEST(EcgPlot, SvgAndPdfComeOutAtTrueSize) {
  test::temp_dir dir;
  const ecg_strip strip = test::load_strip("ecg_120bpm");
  write_plot(dir / "ecg.svg", plot_format::svg, strip, std::nullopt);
  write_plot(dir / "ecg.pdf", plot_format::pdf, strip, std::nullopt);
  const std::string svg = test::read_file(dir / "ecg.svg");
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, HasSubstr("width=\"272.125984pt\""));  // 96 mm in points
  EXPECT_THAT(test::read_file(dir / "ecg.pdf").substr(0, 5), "%PDF-");
}

TEST(EcgPlot, CaptionNamesTheScaleTheSettingsAndTheMeasuredRate) {
  ecg_strip strip = test::load_strip("ecg_60bpm");
  EXPECT_EQ(plot_caption_scale(strip),
            "25 mm/s   10 mm/mV   256 Hz   722 samples (2.82 s)   dalvo");
  EXPECT_EQ(plot_caption_settings(strip), "settings: those in force in the service");
  strip.settings = synthesis_settings{72, 0.12, 0.3, 0.6};
  EXPECT_EQ(plot_caption_settings(strip),
            "settings: HR 72 bpm   LF 0.12 Hz   HF 0.3 Hz   LF/HF 0.6");
  EXPECT_EQ(plot_caption_measured(heart_rate_estimate{71.96, 3}),
            "heart rate: 72.0 bpm, measured from 3 R peaks");
  EXPECT_EQ(plot_caption_measured(std::nullopt),
            "heart rate: not measurable (fewer than 2 R peaks)");
}

TEST(EcgPlot, AnUnwritablePathIsAnOutputFailure) {
  test::temp_dir dir;
  for (plot_format format : {plot_format::png, plot_format::svg, plot_format::pdf}) {
    try {
      write_plot(dir / "missing/ecg", format, test::load_strip("ecg_60bpm"), std::nullopt);
      ADD_FAILURE() << "no failure";
    } catch (const ctl_failure& failure) {
      EXPECT_EQ(failure.status(), exit_status::output);
    }
  }
}

}  // namespace
}  // namespace dalvo
