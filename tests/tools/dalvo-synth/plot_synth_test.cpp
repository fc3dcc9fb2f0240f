// Tests of dalvo-synth's plots: the strip's length limit up front, captions
// that say what is in force on the strip, and the plot module loaded only
// when a plot is asked for, from the build tree and after `cmake --install`.
#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "signals/synthesize_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wfdb_reader.h"
#include "tools/dalvo-synth/synth_plot.h"

namespace dalvo {
namespace {

using test::temp_dir;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each run has its own capture directory, so a test that lists its output directory sees only what
// the program wrote there.
test::program_outcome run(const std::string& program, const std::vector<std::string>& args) {
  temp_dir capture;
  return test::run_program(program, args, capture.path());
}

test::program_outcome synth(const std::vector<std::string>& args) {
  return run(DALVO_SYNTH_BIN, args);
}

// Cairo reports a missing or damaged file through the surface's status and never returns null, so
// the surface is destroyed on both outcomes.
bool png_decodes(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  const bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// The text is passed to the program as it stands and must come back unchanged in the error, so
// "120.5" may not be reported as a rounded number.
struct seconds_case {
  const char* name;
  const char* seconds;
};

class PlotSecondsOutOfRange : public testing::TestWithParam<seconds_case> {};

// The record is 700 s long, more than any strip asked for here, so it is the limit on the strip
// that refuses it and not the end of the record. The directory must stay empty, which covers the
// record as well as the plot.
TEST_P(PlotSecondsOutOfRange, IsAUsageErrorNamingTheLimitBeforeAnythingIsWritten) {
  temp_dir dir;
  const auto r = synth({"--duration", "700", "--plot", dir / "p.png", "--plot-seconds",
                        GetParam().seconds, "-o", dir / "x.csv"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, AllOf(HasSubstr("--plot-seconds"), HasSubstr("at most 120"),
                           HasSubstr(GetParam().seconds)));
  EXPECT_EQ(test::lines_of(r.err).size(), 1u) << r.err;
  EXPECT_THAT(dir.names(), IsEmpty());
}

// Zero is refused with the same message as too long a strip. The limit itself, 120, is allowed and
// is drawn by the next test.
INSTANTIATE_TEST_SUITE_P(Limits, PlotSecondsOutOfRange,
                         testing::Values(seconds_case{"ten_minutes", "600"},
                                         seconds_case{"just_past_the_limit", "120.5"},
                                         seconds_case{"none", "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlotFromDalvoSynth, TheLongestStripDrawsInEveryFormat) {
  temp_dir dir;
  for (const char* name : {"long.png", "long.svg", "long.pdf"}) {
    // One second more of record than of strip, so the strip fits. At 25 mm/s and 10 px/mm, 120 s
    // make a PNG over 30,000 pixels wide, not far below the 32,767 that cairo allows an image
    // surface.
    const auto r = synth({"--duration", "121", "--plot", dir / name, "--plot-seconds", "120"});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
  }
  // The PNG is decoded in full, since a program can exit with 0 and still leave a damaged image;
  // the PDF is known by its opening bytes.
  EXPECT_TRUE(png_decodes(dir / "long.png"));
  EXPECT_EQ(test::read_file(dir / "long.pdf").substr(0, 5), "%PDF-");
}

// Whether any of the 3 x 3 pixels around a point (in mm) of a PNG is ink.
bool ink_near(const std::string& png_path, double x_mm, double y_mm) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png_path.c_str());
  bool ink = false;
  // Rounded to the nearest pixel, then widened by one each way: 43.26 mm is pixel 433, and columns
  // 432 to 434 are searched. This takes up rounding in the drawing, yet a trace 1 mm off still
  // misses. The point must lie at least a pixel inside an image that decodes.
  const int cx = static_cast<int>(std::lround(x_mm * 10.0));
  const int cy = static_cast<int>(std::lround(y_mm * 10.0));
  cairo_surface_flush(s);
  for (int y = cy - 1; y <= cy + 1; ++y) {
    for (int x = cx - 1; x <= cx + 1; ++x) {
      const unsigned char* row =
          cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
      std::uint32_t px;
      std::memcpy(&px, row + 4 * x, 4);
      // The same test of darkness as for a single pixel: red, green and blue all below 100, so a
      // light or strongly coloured grid line does not pass for ink.
      ink = ink || (((px >> 16) & 0xff) < 100 && ((px >> 8) & 0xff) < 100 && (px & 0xff) < 100);
    }
  }
  cairo_surface_destroy(s);
  return ink;
}

// The sheet is checked against the record written by the same run: the samples are read back from
// its files, turned into millivolts, and looked for as ink where the paper's scales put them. A
// lead drawn in another's place would miss its peaks.
TEST(PlotFromDalvoSynth, TwelveLeadsDrawTheStandardSheetOfTheRecordsOwnLeads) {
  temp_dir dir;
  const auto r = synth({"--leads", "12", "--rate", "500", "--duration", "10", "-o", dir / "r.hea",
                        "--plot", dir / "sheet.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const test::wfdb_header header = test::read_wfdb_header(dir / "r.hea");
  const std::vector<std::int16_t> frames = test::read_format16(dir / "r.dat");
  ASSERT_EQ(header.signals, 12);
  // Frames are interleaved, twelve values for each sample time: signal 1 at time 2 is at 2 * 12 +
  // 1 = 25. The lead is found by its description, so the order of signals in the header does not
  // matter. An unknown lead is reported with ADD_FAILURE, because the ASSERT macros return no
  // value and cannot be used in a lambda that gives one.
  const auto mv = [&](const std::string& lead, long long k) {
    for (int j = 0; j < header.signals; ++j) {
      const test::wfdb_signal_line& line = header.signal_lines[static_cast<std::size_t>(j)];
      if (line.description == lead) return (frames[k * 12 + j] - line.baseline) / line.gain;
    }
    ADD_FAILURE() << "no lead " << lead;
    return 0.0;
  };

  cairo_surface_t* png = cairo_image_surface_create_from_png((dir / "sheet.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  // 10 s: a 270 mm grid and 3 mm margins; the label band, four 35 mm rows,
  // and the caption at 4 mm a line.
  EXPECT_EQ(cairo_image_surface_get_width(png), 2760);
  // The fixed parts come to 154 mm, or 1540 px; the rest must be whole caption lines of 40 px, at
  // least four.
  const int caption_px = cairo_image_surface_get_height(png) - 10 * (3 + 5 + 4 * 35 + 3 + 3);
  cairo_surface_destroy(png);
  EXPECT_GE(caption_px, 4 * 40);
  EXPECT_EQ(caption_px % 40, 0);

  // In each stretch, the tip of its lead's largest deflection is drawn
  // where its time and value put it.
  const std::vector<std::vector<std::string>> rows = {
      {"I", "aVR", "V1", "V4"}, {"II", "aVL", "V2", "V5"}, {"III", "aVF", "V3", "V6"}, {"II"}};
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // A row divides the 10 s among its leads: four leads get 1250 samples each, while the last row
    // gives all 5000 to lead II.
    const long long per_column = 5000 / static_cast<long long>(rows[row].size());
    for (std::size_t c = 0; c < rows[row].size(); ++c) {
      const std::string& lead = rows[row][c];
      // The search keeps five samples away from both ends of the stretch, where one lead gives way
      // to the next. The second column covers samples 1255 to 2494.
      long long peak = static_cast<long long>(c) * per_column + 5;
      // Compared by size without sign, so a lead that points mostly down is checked at its lowest
      // point. Of equal peaks the first is kept.
      for (long long k = peak; k < static_cast<long long>(c + 1) * per_column - 5; ++k)
        if (std::fabs(mv(lead, k)) > std::fabs(mv(lead, peak))) peak = k;
      // Time runs on across the columns and does not start again in each: sample 1250 is 2.5 s, so
      // x is 18 + 62.5 = 80.5 mm.
      const double x = 3.0 + 15.0 + static_cast<double>(peak) / 500.0 * 25.0;
      // Pixels count downwards, so a positive voltage is subtracted. Zero lies 20 mm down in its
      // 35 mm row: in the second row that is 3 + 5 + 35 + 20 = 63 mm, and a peak of 1 mV is at 53
      // mm.
      const double y = 3.0 + 5.0 + 35.0 * static_cast<double>(row) + 20.0 - mv(lead, peak) * 10.0;
      EXPECT_TRUE(ink_near(dir / "sheet.png", x, y))
          << lead << " in row " << row << " at sample " << peak << " (" << mv(lead, peak) << " mV)";
    }
  }
}

// Applies the pairs in order, by the settings' names (hr_schedule) and not as command-line flags.
// A refused value fails the test with the reason given, and the pairs after it are still applied.
synth_settings settings_of(const std::vector<std::pair<const char*, const char*>>& values) {
  synth_settings s;
  for (const auto& [name, value] : values) {
    const auto why = set_setting(s, name, value);
    if (why) ADD_FAILURE() << *why;
  }
  return s;
}

// The caption of the strip dalvo-synth would draw for these settings.
std::vector<std::string> caption_of(const synth_settings& settings, double from_s, double seconds) {
  // The record has to outlive the page, which is made from a view of it; both are local, and the
  // caption is returned as a copy.
  const synth_record record = synthesize_record(settings, ground_truth::compute);
  const auto page = synth::record_strip(record.view(), settings, {"p.png", from_s, seconds});
  // No page gives an empty caption, which the callers' check for four lines turns into a test
  // failure.
  if (!page) return {};
  return std::visit([](const auto& p) { return p.caption; }, *page);
}

TEST(PlotCaption, SaysWhatIsInForceOnTheStrip) {
  // Both lists hold pieces of text, not whole lines: "AF from 5." leaves the decimals open, since
  // only the second in which the episode starts is fixed here.
  struct caption_case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> settings;
    double from_s;
    std::vector<std::string> present, absent;
  };
  // Every strip is 10 s long. For the schedule it runs from 12 s to 22 s: the rate climbs from 60
  // to 120 over 20 s, so at 12 s it is 60 + 60 * 12 / 20 = 96, and it is 120 at 20 s. The two AF
  // cases use one record: from 0 s the strip takes in the change at 5 s, and from 8 s it shows AF
  // alone, so sinus may not be named.
  const std::vector<caption_case> cases = {
      {"steady and clean",
       {{"hr", "72"}, {"duration", "20"}},
       0.0,
       {"rhythm: sinus   heart rate: 72 bpm   noise: none"},
       {"noise=0"}},
      {"noise by an SNR",
       {{"duration", "20"}, {"snr", "6"}},
       0.0,
       {"noise: SNR 6 dB (wander+emg+motion)"},
       {"noise=0", "noise: none"}},
      {"noise by amplitudes",
       {{"duration", "20"}, {"emg", "0.05"}, {"mains", "0.1:60"}},
       0.0,
       {"noise: mains 0.1 mV at 60 Hz, EMG 0.05 mV"},
       {"noise=0"}},
      {"a schedule, the rates of the strip's part of it",
       {{"duration", "40"}, {"hr_schedule", "0:60,20:120"}},
       12.0,
       {"heart rate: schedule 0:60,20:120 (96 to 120 bpm here)"},
       {}},
      {"a rhythm episode starting inside the strip",
       {{"rhythm", "sinus:5,af:20"}},
       0.0,
       {"rhythm: sinus, AF from 5."},
       {}},
      {"inside the episode",
       {{"rhythm", "sinus:5,af:20"}},
       8.0,
       {"rhythm: AF   "},
       {"rhythm: sinus"}},
  };
  for (const caption_case& c : cases) {
    const std::vector<std::string> caption = caption_of(settings_of(c.settings), c.from_s, 10.0);
    ASSERT_EQ(caption.size(), 4u) << c.what;
    std::string all;
    // The line breaks are put back so that no text can match across the end of one line and the
    // start of the next.
    for (const std::string& line : caption) all += line + "\n";
    for (const std::string& text : c.present) EXPECT_THAT(all, HasSubstr(text)) << c.what;
    for (const std::string& text : c.absent) EXPECT_THAT(all, Not(HasSubstr(text))) << c.what;
  }
}

// The heart rate the caption gives: outside sinus rhythm the ventricles'
// rate, measured from the R peaks the strip shows; the rate set beside it.
TEST(PlotCaption, GivesTheVentriclesRateOutsideSinusRhythm) {
  // The expected text ends in the three spaces that part the caption's fields, so nothing more may
  // follow the rate.
  struct rate_case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> settings;
    double from_s, seconds;
    const char* heart_rate;
  };
  // Both flutter cases come from 300 a minute in the atria: 300 / 2 = 150 and 300 / 4 = 75. In the
  // Mobitz case the intervals are about 0.67 s and 1.33 s; five short and four long ones take 8.67
  // s, a mean of 9 * 60 / 8.67 = 62, a little above the even mixture's 60. In the last case the
  // escape beats at 40 bpm are 1.5 s apart, so a 1 s strip cannot hold two. Cases without hr show
  // its default, 60.
  const std::vector<rate_case> cases = {
      {"sinus, as it always read",
       {{"hr", "87"}, {"leads", "12"}},
       0.0,
       10.0,
       "heart rate: 87 bpm   "},
      {"flutter 2:1 under a sinus setting of 87",
       {{"leads", "12"}, {"rhythm", "afl:10"}, {"hr", "87"}},
       0.0,
       10.0,
       "heart rate: 150 bpm R to R here (hr setting 87 bpm)   "},
      {"flutter 4:1",
       {{"leads", "II"}, {"rhythm", "afl:10"}, {"flutter_conduction", "4:1"}},
       0.0,
       10.0,
       "heart rate: 75 bpm R to R here (hr setting 60 bpm)   "},
      {"VT",
       {{"leads", "II"}, {"rhythm", "vt:10"}, {"vt_rate", "200"}, {"hr", "70"}},
       2.0,
       6.0,
       "heart rate: 200 bpm R to R here (hr setting 70 bpm)   "},
      {"complete block, junctional escape at 40",
       {{"leads", "II"}, {"rhythm", "chb:12"}, {"hr", "80"}},
       1.0,
       10.0,
       "heart rate: 40 bpm R to R here (hr setting 80 bpm)   "},
      {"Mobitz II 3:2 at 90: R-R of 1/90 and 2/90 min, about 60 bpm",
       {{"leads", "II"}, {"rhythm", "mobitz2:12"}, {"hr", "90"}},
       1.0,
       10.0,
       "heart rate: 62 bpm mean R to R here, 45 to 91 (hr setting 90 bpm)   "},
      {"AF: irregular, about the rate set",
       {{"rhythm", "af:12"}, {"hr", "80"}},
       1.0,
       10.0,
       "heart rate: 80 bpm mean R to R here, 54 to 117 (hr setting 80 bpm)   "},
      {"sinus 60 turning into flutter 150 at 5.3 s",
       {{"leads", "II"}, {"rhythm", "sinus:5,afl:10"}, {"hr", "60"}},
       0.0,
       10.0,
       "heart rate: 100 bpm mean R to R here, 59 to 151 (hr setting 60 bpm)   "},
      {"junctional at 50",
       {{"leads", "II"}, {"rhythm", "junctional:12"}, {"hr", "75"}},
       1.0,
       10.0,
       "heart rate: 50 bpm R to R here (hr setting 75 bpm)   "},
      {"too short a strip for two R peaks",
       {{"leads", "II"}, {"rhythm", "chb:12"}},
       2.0,
       1.0,
       "heart rate: not measurable here (fewer than 2 R peaks) (hr setting 60 bpm)   "},
  };
  for (const rate_case& c : cases) {
    const std::vector<std::string> caption =
        caption_of(settings_of(c.settings), c.from_s, c.seconds);
    ASSERT_EQ(caption.size(), 4u) << c.what;
    // The third line carries rhythm and rate; the size check above makes the index valid.
    EXPECT_THAT(caption[2], HasSubstr(c.heart_rate)) << c.what;
  }
}

// Mobitz I and II share the label BII, and a record tells only the label:
// the caption names what both are, never one of them for the other.
TEST(PlotCaption, NamesASecondDegreeBlockByWhatBothKindsAre) {
  for (const char* rhythm : {"wenckebach:12", "mobitz2:12"}) {
    const std::vector<std::string> caption =
        caption_of(settings_of({{"leads", "II"}, {"rhythm", rhythm}, {"hr", "80"}}), 1.0, 8.0);
    ASSERT_EQ(caption.size(), 4u) << rhythm;
    EXPECT_THAT(caption[2], AllOf(HasSubstr("rhythm: second-degree AV block"),
                                  Not(HasSubstr("Mobitz")), Not(HasSubstr("Wenckebach"))))
        << rhythm;
  }
}

TEST(PlotCaption, NamesThePartShownAndTheSettings) {
  const std::vector<std::string> caption =
      caption_of(settings_of({{"hr", "72"}, {"duration", "20"}, {"seed", "3"}}), 2.0, 5.0);
  ASSERT_EQ(caption.size(), 4u);
  // No rate is set, so the default of 256 Hz gives 5 * 256 = 1280 samples.
  EXPECT_EQ(caption[0], "25 mm/s   10 mm/mV   256 Hz   1280 samples (5.00 s)   dalvo");
  EXPECT_EQ(caption[1],
            "from 2.00 s to 7.00 s of the record   beats: N normal, V ventricular, A atrial");
  // The spaces are part of the check: " seed=3" cannot be met by noise_seed=3, nor "hr=72 " by a
  // longer number. The noise setting was left alone, so it is not listed.
  EXPECT_THAT(caption[3],
              AllOf(HasSubstr("settings: hr=72 "), HasSubstr(" seed=3"), Not(HasSubstr("noise="))));
}

// Which shared objects the dynamic loader opened during a run (the loader's
// own account of it, LD_DEBUG=files).
std::string objects_loaded(const std::string& program, const std::vector<std::string>& args,
                           int& status) {
  ::setenv("LD_DEBUG", "files", 1);
  // The loader reads LD_DEBUG when a program starts, so it acts on the child and not on this
  // process, which is already running. It is unset straight after, or the loader's report would
  // fill the standard error of later runs, some of which must be a single line.
  const auto r = run(program, args);
  ::unsetenv("LD_DEBUG");
  status = r.status;
  return r.err;
}

// The runs without a plot must not mention the module or cairo in the loader's report. The run
// with one must, which also proves that the report names such objects at all, so their absence
// before it means something.
TEST(PlotModule, IsLoadedOnlyWhenAPlotIsAskedFor) {
  temp_dir dir;
  int status = -1;
  const std::string plain =
      objects_loaded(DALVO_SYNTH_BIN, {"--duration", "5", "-o", dir / "x.csv"}, status);
  ASSERT_EQ(status, 0) << plain;
  EXPECT_THAT(plain, AllOf(Not(HasSubstr("libcairo")), Not(HasSubstr("dalvo-plot.so"))));
  const std::string version = objects_loaded(DALVO_SYNTH_BIN, {"--version"}, status);
  ASSERT_EQ(status, 0);
  EXPECT_THAT(version, Not(HasSubstr("libcairo")));

  const std::string plotted =
      objects_loaded(DALVO_SYNTH_BIN, {"--duration", "5", "--plot", dir / "p.png"}, status);
  ASSERT_EQ(status, 0) << plotted;
  EXPECT_THAT(plotted, AllOf(HasSubstr("dalvo-plot.so"), HasSubstr("libcairo")));
  EXPECT_TRUE(png_decodes(dir / "p.png"));
}

TEST(PlotModule, IsFoundBesideAnInstalledProgramAndItsAbsenceIsAClearFailure) {
  temp_dir prefix;
  // Installs from the build tree into a temporary prefix, so the program is run from a place other
  // than where it was built.
  const auto installed =
      run(CMAKE_COMMAND, {"--install", DALVO_BINARY_DIR, "--prefix", prefix.path().string()});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string program = prefix / "bin/dalvo-synth";
  temp_dir dir;
  const auto drawn = run(program, {"--duration", "5", "--plot", dir / "p.png"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_TRUE(png_decodes(dir / "p.png"));

  // Without its module the program still makes records, and a plot fails
  // naming the user's file and the module, leaving nothing behind.
  std::filesystem::path module;
  // The whole prefix is searched, so the test does not depend on which library directory the
  // install chose.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.path()))
    if (entry.path().filename() == "dalvo-plot.so") module = entry.path();
  // Stops here if nothing was found; otherwise the failure expected below would be tested without
  // a module having been removed.
  ASSERT_FALSE(module.empty()) << "the module is installed";
  std::filesystem::remove(module);
  temp_dir after;
  EXPECT_EQ(run(program, {"--duration", "5", "-o", after / "x.csv"}).status, 0);
  // The build tree still has its own copy of the module, so this failure also shows that an
  // installed program does not fall back on it.
  const auto failed =
      run(program, {"--duration", "5", "-o", after / "y.csv", "--plot", after / "p.png"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, AllOf(HasSubstr("cannot write '" + after / "p.png" + "'"),
                                HasSubstr("plot module"), HasSubstr("dalvo-plot.so")));
  // x.csv is from the run without a plot. The failed run leaves neither y.csv, which it could have
  // written, nor a partial p.png.
  EXPECT_THAT(after.names(), testing::ElementsAre("x.csv"));
}

}  // namespace
}  // namespace dalvo
