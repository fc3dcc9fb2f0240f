// Tests of the plot: the picture decodes, has its size, and shows ECG paper,
// the calibration pulse, the trace where the scale puts them and the beat
// labels over their samples; the 12-lead sheet puts each lead in its column.
#include "records/plot.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "synthesis/ecg_gen.h"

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

// Pixel of a point given in millimetres from the page's top left corner.
int page_px(double mm) { return static_cast<int>(std::lround(mm * plot_png_px_per_mm)); }
// ... and from the grid's top left corner, on a page without labels.
int px(double mm) { return page_px(mm + 3.0); }

bool is_ink(std::array<int, 3> c) { return c[0] < 100 && c[1] < 100 && c[2] < 100; }
bool is_red_line(std::array<int, 3> c) { return c[0] > 180 && c[1] < 150 && c[2] < 150; }
bool is_paper(std::array<int, 3> c) { return c[0] > 240 && c[1] > 230 && c[2] > 225; }

// The ink pixels of a box of `half` mm around a point of the page, row by row.
std::vector<bool> ink_around(const png_image& png, double x_mm, double y_mm, double half) {
  std::vector<bool> ink;
  for (int y = page_px(y_mm - half); y <= page_px(y_mm + half); ++y)
    for (int x = page_px(x_mm - half); x <= page_px(x_mm + half); ++x)
      ink.push_back(is_ink(png.at(x, y)));
  return ink;
}
int count(const std::vector<bool>& v) {
  return static_cast<int>(std::count(v.begin(), v.end(), true));
}

// The first 722 samples of the default run: what dalvo-ctl receives.
plot_strip received_strip() {
  ecg_gen g;
  const ecg_signal signal = generate_signal(g);
  plot_strip strip;
  strip.samples.assign(signal.view().begin(), signal.view().begin() + 722);
  strip.caption = {plot_scale_line(strip), "second line", "third line"};
  return strip;
}

TEST(Plot, PngDecodesAtTenPixelsPerMillimetreOfThePage) {
  test::temp_dir dir;
  const plot_strip strip = received_strip();
  write_plot(dir / "ecg.png", plot_format::png, strip);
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

TEST(Plot, DrawsRedGridThePulseAtOneMillivoltAndTheTraceAtScale) {
  test::temp_dir dir;
  plot_strip strip;
  strip.samples.assign(722, 0.5);  // a flat 0.5 mV line: 5 mm above the baseline
  write_plot(dir / "flat.png", plot_format::png, strip);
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

TEST(Plot, SvgAndPdfComeOutAtTrueSize) {
  test::temp_dir dir;
  const plot_strip strip = received_strip();
  write_plot(dir / "ecg.svg", plot_format::svg, strip);
  write_plot(dir / "ecg.pdf", plot_format::pdf, strip);
  const std::string svg = test::read_file(dir / "ecg.svg");
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, HasSubstr("width=\"272.125984pt\""));  // 96 mm in points
  EXPECT_THAT(test::read_file(dir / "ecg.pdf").substr(0, 5), "%PDF-");
}

TEST(Plot, LabelsStandAboveTheGridOverTheirSamples) {
  test::temp_dir dir;
  plot_strip strip;
  strip.samples.assign(2560, 0.0);                                     // 10 s: a 270 mm grid
  strip.labels = {{256, 'N'}, {1024, 'V'}, {1792, 'A'}, {2560, 'N'}};  // the last is past the end
  write_plot(dir / "labels.png", plot_format::png, strip);
  const png_image png(dir / "labels.png");
  ASSERT_TRUE(png.ok());

  // A 5 mm band above the grid; no caption.
  EXPECT_DOUBLE_EQ(plot_page_size(strip).height, 5.0 + 25.0 + 6.0);
  const std::vector<label_place> places = plot_label_places(strip);
  ASSERT_EQ(places.size(), 3u);
  const char letters[] = {'N', 'V', 'A'};
  std::vector<std::vector<bool>> glyphs;
  for (std::size_t i = 0; i < places.size(); ++i) {
    // 3 mm margin, 15 mm to the trace, 25 mm/s.
    EXPECT_DOUBLE_EQ(places[i].x_mm, 3.0 + 15.0 + strip.labels[i].sample / 256.0 * 25.0);
    EXPECT_DOUBLE_EQ(places[i].y_mm, 3.0 + 2.5);
    EXPECT_EQ(places[i].letter, letters[i]);
    glyphs.push_back(ink_around(png, places[i].x_mm, places[i].y_mm, 1.5));
    EXPECT_GT(count(glyphs.back()), 20) << letters[i] << " is drawn there";
  }
  EXPECT_NE(glyphs[0], glyphs[1]) << "N and V look different";
  EXPECT_NE(glyphs[1], glyphs[2]) << "V and A look different";
  EXPECT_EQ(count(ink_around(png, (places[0].x_mm + places[1].x_mm) / 2, 5.5, 1.5)), 0)
      << "nothing between labels";
  // The grid moved down by the band: the top of the pulse is 5 mm lower.
  EXPECT_TRUE(is_ink(png.at(page_px(3.0 + 7.5), page_px(3.0 + 5.0 + 5.0))));
}

TEST(Plot, ACaptionLineWiderThanTheGridBreaksBetweenWordsAndStaysOnThePage) {
  test::temp_dir dir;
  plot_strip strip;
  strip.samples.assign(256, 0.0);  // 1 s: a 45 mm grid
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  strip.caption = {"short", words};
  write_plot(dir / "wrapped.png", plot_format::png, strip);
  const png_image png(dir / "wrapped.png");
  ASSERT_TRUE(png.ok());
  const plot_size_mm page = plot_page_size(strip);
  const int lines = static_cast<int>(std::lround((page.height - 6.0 - 25.0 - 3.0) / 4.0));
  EXPECT_GE(lines, 4) << "30 words take several lines of a 45 mm grid";
  EXPECT_EQ(png.height(), page_px(page.height));
  for (int y = px(25.0); y < png.height(); ++y)
    for (int x = px(45.0); x < png.width(); ++x)
      ASSERT_FALSE(is_ink(png.at(x, y))) << "caption ink right of the grid at " << x << "," << y;
  int last_line_ink = 0;  // between the last baseline and 2 mm above it
  const double last_baseline = 25.0 + 0.5 + 4.0 * lines;
  for (int y = px(last_baseline - 2.0); y <= px(last_baseline); ++y)
    for (int x = px(0.0); x < px(45.0); ++x) last_line_ink += is_ink(png.at(x, y));
  EXPECT_GT(last_line_ink, 20) << "the last line drawn where the page has room for it";
}

TEST(Plot, ScaleLineNamesThePaperAndWhatTheStripHolds) {
  EXPECT_EQ(plot_scale_line(received_strip()),
            "25 mm/s   10 mm/mV   256 Hz   722 samples (2.82 s)   dalvo");
}

TEST(Plot, TheFormatFollowsTheExtension) {
  EXPECT_EQ(plot_format_for("a.png"), plot_format::png);
  EXPECT_EQ(plot_format_for("dir.x/A.SVG"), plot_format::svg);
  EXPECT_EQ(plot_format_for("a.pdf"), plot_format::pdf);
  EXPECT_EQ(plot_format_for("a.csv"), std::nullopt);
  EXPECT_EQ(plot_format_for("dir.png/a"), std::nullopt);
}

TEST(Plot, AnUnwritablePathIsAPlotErrorWithCairosReason) {
  test::temp_dir dir;
  for (plot_format format : {plot_format::png, plot_format::svg, plot_format::pdf}) {
    try {
      write_plot(dir / "missing/ecg", format, received_strip());
      ADD_FAILURE() << "no failure";
    } catch (const plot_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("error")) << "cairo's reason";
    }
  }
}

// The twelve standard leads and three more, in an order of their own.
const std::vector<std::string> sheet_leads = {"V6", "I",  "II", "III", "aVR", "aVL", "aVF",
                                              "X",  "V1", "V2", "V3",  "V4",  "V5",  "Y"};

// A hand-made record of flat leads, each at a level of its own (0.1 mV
// apart, from 0.1 mV for the first), `seconds` long at 500 Hz, with R
// fiducials at the given samples.
struct flat_record {
  std::vector<std::string> leads;
  std::vector<double> frames;
  std::vector<fiducial> fiducials;
  record_view view;

  flat_record(std::vector<std::string> names, double seconds, std::vector<fiducial> rs = {})
      : leads(std::move(names)), fiducials(std::move(rs)) {
    const auto n = static_cast<std::size_t>(seconds * 500.0);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < leads.size(); ++j) frames.push_back(level(j));
    view.samples = frames;
    view.rate = 500.0;
    view.leads = leads;
    view.fiducials = fiducials;
  }
  static double level(std::size_t j) { return 0.1 * static_cast<double>(j + 1); }
  double level_of(const std::string& lead) const {
    const auto at = std::find(view.leads.begin(), view.leads.end(), lead);
    return level(static_cast<std::size_t>(at - view.leads.begin()));
  }
};

// Whether the trace of a sheet's row crosses the point `t` seconds into the
// row at `mv` (on a page without labels).
bool sheet_ink_at(const png_image& png, int row, double t, double mv) {
  return is_ink(png.at(px(15.0 + t * 25.0), px(35.0 * row + 20.0 - mv * 10.0)));
}

TEST(PlotSheet, TwelveLeadsStandInTheStandardColumnsWithTheRhythmStripBeneath) {
  test::temp_dir dir;
  const flat_record record(sheet_leads, 10.0);
  ASSERT_TRUE(has_twelve_leads(record.view));
  const plot_sheet sheet = twelve_lead_sheet(record.view, 0, 5000);
  write_plot(dir / "sheet.png", plot_format::png, sheet);
  const png_image png(dir / "sheet.png");
  ASSERT_TRUE(png.ok());
  // 10 s after the pulse: a 270 mm grid; four rows of 35 mm; 3 mm margins.
  EXPECT_DOUBLE_EQ(plot_page_size(sheet).width, 276.0);
  EXPECT_DOUBLE_EQ(plot_page_size(sheet).height, 146.0);
  EXPECT_EQ(png.width(), 2760);
  EXPECT_EQ(png.height(), 1460);

  const std::vector<std::vector<std::string>> columns = {{"I", "aVR", "V1", "V4"},
                                                         {"II", "aVL", "V2", "V5"},
                                                         {"III", "aVF", "V3", "V6"},
                                                         {"II", "II", "II", "II"}};
  for (int row = 0; row < 4; ++row) {
    EXPECT_TRUE(is_ink(png.at(px(7.5), px(35.0 * row + 10.0)))) << "pulse of row " << row;
    for (int c = 0; c < 4; ++c) {
      const double t = 2.5 * c + 1.25;  // the middle of the column
      const std::string& lead = columns[row][c];
      EXPECT_TRUE(sheet_ink_at(png, row, t, record.level_of(lead)))
          << lead << " in row " << row << ", column " << c;
      for (const std::string& other : sheet_leads) {
        if (other == lead) continue;
        EXPECT_FALSE(sheet_ink_at(png, row, t, record.level_of(other)))
            << other << " instead of " << lead << " in row " << row << ", column " << c;
      }
    }
  }

  std::vector<std::string> names;
  for (const lead_name_place& place : plot_lead_name_places(sheet)) {
    names.push_back(place.lead);
    EXPECT_GT(count(ink_around(png, place.x_mm + 1.5, place.y_mm - 1.2, 1.0)), 10)
        << place.lead << " is written";
  }
  EXPECT_THAT(names, testing::ElementsAre("I", "aVR", "V1", "V4", "II", "aVL", "V2", "V5", "III",
                                          "aVF", "V3", "V6", "II"));
  EXPECT_EQ(plot_scale_line(sheet), "25 mm/s   10 mm/mV   500 Hz   12 leads, 10.00 s   dalvo");
}

TEST(PlotSheet, AShorterStretchGivesEachColumnAQuarterAndBeatsAreLabelledOnTheTimeAxis) {
  const flat_record record(sheet_leads, 10.0,
                           {{100, wave::r, 1, beat_type::normal},
                            {2400, wave::r, 2, beat_type::ventricular},
                            {2600, wave::p, 3, beat_type::normal}});
  const plot_sheet sheet = twelve_lead_sheet(record.view, 200, 4000);  // 4 s from 0.4 s
  ASSERT_EQ(sheet.rows.size(), 4u);
  for (int row = 0; row < 3; ++row) {
    ASSERT_EQ(sheet.rows[row].size(), 4u);
    for (const sheet_segment& s : sheet.rows[row]) EXPECT_EQ(s.samples.size(), 1000u) << s.lead;
  }
  ASSERT_EQ(sheet.rows[3].size(), 1u);
  EXPECT_EQ(sheet.rows[3][0].samples.size(), 4000u);
  // Only R peaks inside the stretch, from its start.
  ASSERT_EQ(sheet.labels.size(), 1u);
  EXPECT_EQ(sheet.labels[0].sample, 2200);
  EXPECT_EQ(sheet.labels[0].letter, 'V');
  const std::vector<label_place> places = plot_label_places(sheet);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_DOUBLE_EQ(places[0].x_mm, 3.0 + 15.0 + 2200 / 500.0 * 25.0);
}

TEST(PlotSheet, OtherSetsOfLeadsGetARowEachForTheWholeStretch) {
  test::temp_dir dir;
  const flat_record record({"II", "V1", "aVF"}, 4.0);
  EXPECT_FALSE(has_twelve_leads(record.view));
  const plot_sheet sheet = lead_rows_sheet(record.view, 0, 2000);
  write_plot(dir / "rows.svg", plot_format::svg, sheet);
  write_plot(dir / "rows.png", plot_format::png, sheet);
  const png_image png(dir / "rows.png");
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png.height(), page_px(3 * 35.0 + 6.0));
  std::vector<std::string> names;
  for (const lead_name_place& place : plot_lead_name_places(sheet)) names.push_back(place.lead);
  EXPECT_THAT(names, testing::ElementsAre("II", "V1", "aVF"));
  for (int row = 0; row < 3; ++row) {
    for (double t : {0.5, 3.5}) {
      EXPECT_TRUE(sheet_ink_at(png, row, t, flat_record::level(row))) << row << " at " << t;
    }
  }
  EXPECT_THAT(test::read_file(dir / "rows.svg"), HasSubstr("<svg"));
}

}  // namespace
}  // namespace dalvo
