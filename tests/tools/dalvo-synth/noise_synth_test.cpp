// dalvo-synth's noise and plot end to end: the real program, its files read
// back by readers of this test's own (a CSV parser, cairo's PNG decoder).
#include <cairo.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "signals/noise_measures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace dalvo {
namespace {

using test::temp_dir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct synth_run {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

// Runs the real dalvo-synth; standard error is what the tests look at.
synth_run synth(const std::vector<std::string>& args) {
  // A directory apart from the test's own, so that whatever the run leaves in it never counts in a
  // test's check of which files were written.
  temp_dir capture;
  const test::program_outcome o = test::run_program(DALVO_SYNTH_BIN, args, capture.path());
  return {o.status, o.err};
}

// A CSV file: its header's names and its rows of numbers.
struct csv_table {
  // Index i of names belongs to index i of each row; column() relies on that.
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;

  // Finds the name's place in the header and picks that field from every row. An unknown name
  // gives the place one past the last name, so at() throws on a row no longer than the header
  // instead of reading beyond it. A table without rows gives an empty column whatever the name.
  std::vector<double> column(const std::string& name) const {
    const auto at =
        static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    std::vector<double> out;
    for (const auto& row : rows) out.push_back(row.at(at));
    return out;
  }
};

// Cuts at every comma and knows nothing of quotes. An empty field in the middle is kept ("a,,b"
// gives three), but an empty line gives no fields and a trailing comma adds none ("a,b," gives
// two).
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// A missing or empty file gives a table with no names and no rows, not an error, so tests check
// the size or the header before they rely on the contents.
csv_table read_csv(const std::string& path) {
  std::ifstream in(path);
  csv_table t;
  std::string line;
  if (!std::getline(in, line)) return t;
  t.names = split(line);
  while (std::getline(in, line)) {
    std::vector<double> row;
    // strtod reads text that is no number as 0 and does not throw, so columns of letters can pass
    // through here, but their contents are lost.
    for (const std::string& field : split(line)) row.push_back(std::strtod(field.c_str(), nullptr));
    t.rows.push_back(std::move(row));
  }
  return t;
}

// The columns are compared in order, so each case lists them as the header must, whatever the
// order of its options.
struct components_case {
  const char* what;
  std::vector<std::string> options;
  std::vector<std::string> columns;  // after time_s and clean
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages in
// place of the struct's bytes.
void PrintTo(const components_case& c, std::ostream* os) { *os << c.what; }

class NoiseComponentsFile : public testing::TestWithParam<components_case> {};

TEST_P(NoiseComponentsFile, NamesEachComponentInUseAndAddsUpToTheOutput) {
  const components_case& c = GetParam();
  temp_dir dir;
  std::vector<std::string> args{"--duration",    "20",           "-o",
                                dir / "out.csv", "--components", dir / "parts.csv"};
  // The case's options come after the common ones, so each case runs on the same 20 s record.
  args.insert(args.end(), c.options.begin(), c.options.end());
  const auto run = synth(args);
  ASSERT_EQ(run.status, 0) << run.err;

  const csv_table out = read_csv(dir / "out.csv");
  const csv_table parts = read_csv(dir / "parts.csv");
  std::vector<std::string> header{"time_s", "clean"};
  header.insert(header.end(), c.columns.begin(), c.columns.end());
  EXPECT_THAT(parts.names, ElementsAreArray(header));
  // No rate is given, so this also holds the default of 256 Hz: 20 s make 5120 rows.
  ASSERT_EQ(parts.rows.size(), 20u * 256u);
  ASSERT_EQ(out.rows.size(), parts.rows.size());
  for (std::size_t k = 0; k < out.rows.size(); ++k) {
    // Compared exactly: both times are parsed from decimal text, and equal text gives equal
    // doubles.
    ASSERT_EQ(parts.rows[k][0], out.rows[k][0]) << "time of row " << k;
    double sum = 0.0;
    // Column 0 is the time and stays out of the sum; column 1 is the clean signal, and the noise
    // components start at 2.
    for (std::size_t i = 1; i < parts.rows[k].size(); ++i) sum += parts.rows[k][i];
    ASSERT_NEAR(sum, out.rows[k][1], 1e-9) << "row " << k;
    for (std::size_t i = 2; i < parts.rows[k].size(); ++i)
      if (parts.rows[k][i] != 0.0) goto has_noise;
  }
  ADD_FAILURE() << "no noise in the components";
has_noise:;
}

// The cases tell options that own a column from those that do not. --wander-am adds none beside
// wander, so the first case has six options and five columns. With --snr the columns are those the
// mix names. Ectopic beats get no column either: they belong to the clean signal, so only emg and
// motion follow it.
INSTANTIATE_TEST_SUITE_P(
    Options, NoiseComponentsFile,
    testing::Values(
        components_case{"all_four_and_uniform",
                        {"--wander", "0.3:0.2", "--wander-am", "0.1", "--mains", "0.05:60", "--emg",
                         "0.1", "--motion", "0.5", "--noise", "0.02"},
                        {"wander", "mains", "emg", "motion", "uniform"}},
        components_case{
            "snr_mix", {"--snr", "6", "--noise-mix", "mains=1,motion=2"}, {"mains", "motion"}},
        components_case{"uniform_only", {"--noise", "0.05"}, {"uniform"}},
        components_case{"muscle_only", {"--emg", "0.2"}, {"emg"}},
        components_case{"on_ectopic_beats",
                        {"--pvc-at", "3,6", "--pac-at", "9", "--emg", "0.1", "--motion", "0.3"},
                        {"emg", "motion"}}),
    [](const auto& info) { return std::string(info.param.what); });

// The noise is found by subtraction, the program's output less its own clean column, and is then
// measured in two ways: by its spectrum for the mains, and by its power against the clean signal's
// for the SNR.
TEST(NoiseFromDalvoSynth, MainsPeaksAtItsFrequencyAndTheSnrIsMetOnTheRecord) {
  temp_dir dir;
  auto run = synth({"--duration", "16", "--mains", "0.1:60", "-o", dir / "mains.csv",
                    "--components", dir / "mains_parts.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const csv_table mains = read_csv(dir / "mains_parts.csv");
  const std::vector<double> clean = mains.column("clean");
  std::vector<double> noise = read_csv(dir / "mains.csv").column("ecg_mv");
  for (std::size_t k = 0; k < noise.size(); ++k) noise[k] -= clean[k];
  const std::size_t n = noise.size();
  // 16 s at 256 Hz are 4096 samples, so the bins lie 1/16 Hz apart and 60 Hz makes exactly 960
  // cycles in the record. Its peak falls on one bin and does not spread between two.
  EXPECT_EQ(test::peak_bin(noise, 1, n / 2), test::bin_of(60.0, n, 256.0));
  // The second band is around 120 Hz, the second harmonic, still below the 128 Hz limit of this
  // rate. The two together must hold over 99% of the noise, which leaves under 1% for anything
  // else.
  EXPECT_GT(
      test::band_share(noise, 256.0, 59.0, 61.0) + test::band_share(noise, 256.0, 119.0, 121.0),
      0.99);

  // Noise far weaker than the signal, equal to it and stronger: 18 dB is a power ratio of about
  // 63, 0 dB is 1, and -6 dB is about a quarter. Each pass writes over the files of the one
  // before.
  for (const char* db : {"18", "0", "-6"}) {
    run = synth({"--duration", "30", "--snr", db, "-o", dir / "snr.csv", "--components",
                 dir / "snr_parts.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> c = read_csv(dir / "snr_parts.csv").column("clean");
    const std::vector<double> y = read_csv(dir / "snr.csv").column("ecg_mv");
    double mean = 0.0;
    // The mean is taken off the clean signal before its power is summed, or a constant offset
    // would count as signal and raise the ratio. The noise below is taken whole, with any offset
    // it has.
    for (double v : c) mean += v / static_cast<double>(c.size());
    double ps = 0.0, pn = 0.0;
    for (std::size_t k = 0; k < c.size(); ++k) {
      ps += (c[k] - mean) * (c[k] - mean);
      pn += (y[k] - c[k]) * (y[k] - c[k]);
    }
    // Both sums run over the same samples, so their ratio is the ratio of mean powers and needs no
    // division by the count. Half a dB allows the ratio to be about 12% off.
    EXPECT_NEAR(10.0 * std::log10(ps / pn), std::atof(db), 0.5) << db << " dB";
  }
}

TEST(NoiseFromDalvoSynth, ANewNoiseSeedChangesTheNoiseAndNeverABeat) {
  // The steady engine, and the rhythm model with labelled ectopic beats.
  for (const std::vector<std::string>& rhythm :
       {std::vector<std::string>{},
        std::vector<std::string>{"--pvc-at", "5,12", "--pac-at", "20"}}) {
    // A new directory for each rhythm, so files left by the first cannot satisfy the comparisons
    // of the second.
    temp_dir dir;
    // The two runs differ in the noise seed and in the names of their files, nothing else, so any
    // difference in content comes from the seed.
    for (const char* seed : {"1", "2"}) {
      std::vector<std::string> args{"--duration",
                                    "30",
                                    "--emg",
                                    "0.1",
                                    "--motion",
                                    "0.5",
                                    "--wander",
                                    "0.2",
                                    "--noise-seed",
                                    seed,
                                    "-o",
                                    dir / (std::string(seed) + ".csv"),
                                    "--annotations",
                                    dir / (std::string(seed) + ".ann.csv"),
                                    "--components",
                                    dir / (std::string(seed) + ".parts.csv")};
      args.insert(args.end(), rhythm.begin(), rhythm.end());
      const auto run = synth(args);
      ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::string what = rhythm.empty() ? "steady engine" : "rhythm model";
    EXPECT_EQ(test::read_file(dir / "1.ann.csv"), test::read_file(dir / "2.ann.csv"))
        << what << ": every fiducial where it was";
    // Two empty annotation files would compare equal above; the size shows that there were
    // fiducials to compare.
    EXPECT_GT(test::read_file(dir / "1.ann.csv").size(), 1000u);
    EXPECT_EQ(read_csv(dir / "1.parts.csv").column("clean"),
              read_csv(dir / "2.parts.csv").column("clean"))
        << what << ": the clean signal unchanged";
    EXPECT_NE(test::read_file(dir / "1.csv"), test::read_file(dir / "2.csv"))
        << what << ": the noise changed";
  }
}

TEST(NoiseFromDalvoSynth, NoiseOptionsThatAddNothingLeaveTheOutputByteForByte) {
  temp_dir dir;
  // The reference has no noise option at all. Each run below adds only its silent options, and its
  // file is compared as bytes, so even a change in how a number is printed would show.
  ASSERT_EQ(synth({"--duration", "10", "-o", dir / "plain.csv"}).status, 0);
  for (const std::vector<std::string>& silent : {std::vector<std::string>{"--noise-seed", "7"},
                                                 {"--wander", "0"},
                                                 {"--emg", "0", "--mains", "0:60"}}) {
    std::vector<std::string> args{"--duration", "10", "-o", dir / "silent.csv"};
    args.insert(args.end(), silent.begin(), silent.end());
    const auto run = synth(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::read_file(dir / "silent.csv"), test::read_file(dir / "plain.csv")) << silent[0];
  }
}

// The text looked for is not always the flag: it may be the setting's name with an underscore
// (noise_mix), the unknown component (hum) or the file asked for (strip.jpg).
struct usage_case {
  const char* what;
  std::vector<std::string> options;
  const char* names;  // what the one line of the error must name
};
void PrintTo(const usage_case& c, std::ostream* os) { *os << c.what; }

class NoiseUsage : public testing::TestWithParam<usage_case> {};

// Status 2 stands for a usage error, where a file that cannot be written gives 1. The output path
// itself is good, so the empty directory shows that the refused options are what kept x.csv from
// being there.
TEST_P(NoiseUsage, IsAOneLineUsageErrorNamingTheSetting) {
  const usage_case& c = GetParam();
  temp_dir dir;
  std::vector<std::string> args{"--duration", "5", "-o", dir / "x.csv"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const auto run = synth(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr(c.names));
  // One newline in all: the message is a single line and ends with its line break.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_THAT(dir.names(), testing::IsEmpty()) << "nothing written";
}

// Besides malformed and out-of-range values, these cases hold rules between options: --snr
// excludes amplitudes, --noise as well as --emg; a mix needs --snr, and a weight above zero
// somewhere in it. The last case starts the plot at 5 s in a 5 s record, where no sample is left
// to draw.
INSTANTIATE_TEST_SUITE_P(
    Errors, NoiseUsage,
    testing::Values(usage_case{"mains_55Hz", {"--mains", "0.1:55"}, "mains"},
                    usage_case{"mains_not_a_number", {"--mains", "lots"}, "mains"},
                    usage_case{"wander_too_fast", {"--wander", "0.1:0.6"}, "wander"},
                    usage_case{"emg_negative", {"--emg", "-1"}, "emg"},
                    usage_case{"snr_with_an_amplitude", {"--snr", "6", "--emg", "0.1"}, "snr"},
                    usage_case{"snr_with_uniform_noise", {"--snr", "6", "--noise", "0.1"}, "snr"},
                    usage_case{"mix_without_snr", {"--noise-mix", "emg=1"}, "noise_mix"},
                    usage_case{"mix_unknown_name", {"--snr", "6", "--noise-mix", "hum=1"}, "hum"},
                    usage_case{"mix_all_zero", {"--snr", "6", "--noise-mix", "emg=0"}, "noise_mix"},
                    usage_case{"plot_of_unknown_kind", {"--plot", "strip.jpg"}, "strip.jpg"},
                    usage_case{
                        "plot_past_the_end", {"--plot", "s.png", "--plot-from", "5"}, "plot-from"}),
    [](const auto& info) { return std::string(info.param.what); });

// Owns the decoded surface. Cairo returns a surface in an error state, not null, when a file
// cannot be read, so ok() comes before any look at size or pixels.
struct png_image {
  explicit png_image(const std::string& path)
      : surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy) {}
  bool ok() const { return cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface.get()); }
  int height() const { return cairo_image_surface_get_height(surface.get()); }
  bool dark(int x, int y) const {
    // Cairo asks for a flush before its pixel memory is read directly.
    cairo_surface_flush(surface.get());
    const unsigned char* row = cairo_image_surface_get_data(surface.get()) +
                               y * cairo_image_surface_get_stride(surface.get());
    // A pixel is four bytes, copied out so that the read does not depend on alignment. As a native
    // 32-bit value it has red at bit 16, green at 8 and blue at 0. All three must be below 100, so
    // a pure red pixel (255, 0, 0) is not dark. The caller keeps x and y inside the image.
    std::uint32_t px;
    std::memcpy(&px, row + 4 * x, 4);
    return ((px >> 16) & 0xff) < 100 && ((px >> 8) & 0xff) < 100 && (px & 0xff) < 100;
  }
  // Dark pixels in a box of `half` mm around a point given in mm (10 px/mm).
  int dark_around(double x_mm, double y_mm, double half) const {
    int n = 0;
    // Both ends are included: half = 1.5 around y = 5.5 mm covers pixel rows 40 to 70, which is 31
    // rows.
    for (int y = static_cast<int>((y_mm - half) * 10); y <= static_cast<int>((y_mm + half) * 10);
         ++y)
      for (int x = static_cast<int>((x_mm - half) * 10); x <= static_cast<int>((x_mm + half) * 10);
           ++x)
        n += dark(x, y);
    return n;
  }
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface;
};

TEST(PlotFromDalvoSynth, DrawsTheStripAskedForWithALabelOverEachRPeak) {
  temp_dir dir;
  const auto run = synth({"--duration", "20", "--hr", "72", "--emg", "0.05", "--plot",
                          dir / "strip.png", "--plot-from", "2", "--plot-seconds", "5",
                          "--annotations", dir / "ann.csv", "-o", dir / "x.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const png_image png(dir / "strip.png");
  ASSERT_TRUE(png.ok());
  // 5 s at 25 mm/s after 15 mm of calibration pulse: a 145 mm grid, 3 mm
  // margins; 5 mm of labels, 25 mm of grid, and the caption: 3 mm and 4 mm
  // a line, at least three (the settings may take two).
  EXPECT_EQ(png.width(), 1510);
  // What the height leaves after 36 mm of margins, labels and grid and the 3 mm above the caption.
  // It must be whole lines of 40 px: a page 550 px high leaves 160, which is four lines.
  const int caption_px = png.height() - 10 * (3 + 5 + 25 + 3) - 30;
  EXPECT_GE(caption_px, 3 * 40);
  EXPECT_EQ(caption_px % 40, 0);

  const csv_table ann = read_csv(dir / "ann.csv");  // sample,time_s,wave,beat: wave reads as 0
  std::vector<double> label_x;
  // Read again as text, because the wave's letter is what picks out the R peaks. The first getline
  // drops the header, whose "sample" std::stol would throw on.
  std::ifstream in(dir / "ann.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split(line);
    const long sample = std::stol(f[0]);
    // The strip starts at 2 s, sample 512, and holds 5 s, 1280 samples, with the end left out. A
    // peak at sample 768 is 1 s into it and so lies at 3 + 15 + 25 = 43 mm.
    if (f[2] == "R" && sample >= 512 && sample < 512 + 1280)
      label_x.push_back(3.0 + 15.0 + static_cast<double>(sample - 512) / 256.0 * 25.0);
  }
  // Fatal on failure, since the code below reads the first two entries.
  ASSERT_EQ(label_x.size(), 6u) << "72 bpm: six beats in 5 s";
  // 5.5 mm is the middle of the label band, which is 5 mm high under a 3 mm margin. The blank box
  // checked afterwards is over 10 mm from both its neighbours, as beats at 72 bpm are about 20.8
  // mm apart.
  for (double x : label_x)
    EXPECT_GT(png.dark_around(x, 5.5, 1.5), 20) << "a label at " << x << " mm";
  EXPECT_EQ(png.dark_around((label_x[0] + label_x[1]) / 2.0, 5.5, 1.5), 0) << "none between";

  // The other formats, and a 10 s strip by default.
  ASSERT_EQ(synth({"--duration", "20", "--plot", dir / "strip.svg", "-o", dir / "x.csv"}).status,
            0);
  EXPECT_THAT(test::read_file(dir / "strip.svg"), HasSubstr("<svg"));
  ASSERT_EQ(synth({"--duration", "20", "--plot", dir / "strip.pdf", "-o", dir / "x.csv"}).status,
            0);
  EXPECT_EQ(test::read_file(dir / "strip.pdf").substr(0, 5), "%PDF-");
  ASSERT_EQ(synth({"--duration", "20", "--plot", dir / "ten.png", "-o", dir / "x.csv"}).status, 0);
  // The grid is 5 mm wider than pulse and trace in both strips: 15 + 125 + 5 = 145 for 5 s above,
  // 15 + 250 + 5 = 270 for the default 10 s here.
  EXPECT_EQ(png_image(dir / "ten.png").width(), 10 * (3 + 270 + 3));
}

// The directory "no" does not exist, so the plot cannot be created, while x.csv could be. The
// failure must still leave no x.csv, and it gives status 1, not the 2 of a usage error.
TEST(PlotFromDalvoSynth, AnUnwritablePlotFailsNamingItAndLeavesNoOtherFile) {
  temp_dir dir;
  const auto run = synth({"--duration", "5", "-o", dir / "x.csv", "--plot", dir / "no/strip.png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr(dir / "no/strip.png"));
  EXPECT_THAT(dir.names(), testing::IsEmpty());
}

}  // namespace
}  // namespace dalvo
