// dalvo-synth's heart of several leads end to end: settings it refuses and
// why, its files equal byte for byte under equal options, and its waves in
// the WFDB five-wave file as "(" peak ")" triplets that an independent
// reader pairs back into the spans of the annotation CSV, overlaps included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/wfdb_reader.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;

test::program_outcome run(const test::temp_dir& dir, std::vector<std::string> args) {
  return test::run_program(DALVO_SYNTH_BIN, args, dir.path() / "scratch");
}

struct refusal {
  std::vector<std::string> args;
  const char* says;
};

// Each is refused before anything is written, with status 2 and one line
// that names the setting and its range, the lead names known, or the reason
// the beat cannot be drawn at that rate.
TEST(HeartSynth, RefusesWhatItCannotDrawWithStatusTwoAndTheReason) {
  const std::vector<refusal> cases = {
      {{"--leads", "I,V7"}, "unknown lead 'V7' (12, limb, or names from I II III aVR aVL aVF V1"},
      {{"--leads", "12", "--pr", "99"}, "pr must be between 100 and 350"},
      {{"--leads", "12", "--qrs", "201"}, "qrs must be between 60 and 200"},
      {{"--leads", "12", "--qtc", "601"}, "qtc must be between 300 and 600"},
      {{"--leads", "12", "--axis", "181"}, "axis must be between -90 and 180"},
      {{"--leads", "12", "--qt-law", "hodges"}, "qt_law must be fridericia, bazett or framingham"},
      {{"--pr", "150"}, "pr (between 100 and 350) shapes the heart of leads: give leads too"},
      {{"--qt-law", "bazett"}, "qt_law (fridericia, bazett or framingham) shapes the heart"},
      {{"--leads", "12", "--hr", "150", "--qtc", "600"},
       "qtc 600 at 150 bpm gives a QT of 442 ms: the T wave would still run when the next QRS "
       "begins (RR 400 ms)"},
      {{"--leads", "12", "--hr-schedule", "0:60,10:190", "--qtc", "560"}, "at 190 bpm"},
      {{"--leads", "12", "--hr", "190", "--pr", "300"},
       "pr 300 and qrs 90 at 190 bpm do not fit in one RR interval"},
  };
  for (const refusal& c : cases) {
    test::temp_dir dir;
    fs::create_directory(dir.path() / "scratch");
    std::vector<std::string> args = c.args;
    for (const char* out : {"-o", "r.hea", "--annotations", "a.csv"}) args.emplace_back(out);
    for (std::size_t i = c.args.size(); i < args.size(); i += 2) args[i + 1] = dir / args[i + 1];
    const test::program_outcome o = run(dir, args);
    EXPECT_EQ(o.status, 2) << c.says;
    const std::vector<std::string> lines = test::lines_of(o.err);
    ASSERT_EQ(lines.size(), 1u) << o.err;
    EXPECT_EQ(lines[0].rfind("dalvo-synth: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_EQ(dir.names(), std::vector<std::string>{"scratch"}) << c.says;
  }
}

// Equal options give the same bytes in every file of every format, noise,
// ectopic beats and ground truth included; another seed gives other beats.
TEST(HeartSynth, EqualOptionsGiveByteIdenticalFiles) {
  const std::vector<std::string> names = {"r.hea", "r.dat", "r.atr", "r.pqrst", "r.edf",
                                          "r.csv", "r.f32", "a.csv", "rr.csv"};
  const auto make = [&](const test::temp_dir& dir, const char* seed) {
    fs::create_directory(dir.path() / "scratch");
    std::vector<std::string> args = {"--leads",  "12",  "--rate",  "500",  "--duration", "10",
                                     "--pvc",    "0.1", "--pac",   "0.1",  "--emg",      "0.05",
                                     "--wander", "0.2", "--mains", "0.05", "--seed",     seed};
    for (const char* out : {"r.hea", "r.edf", "r.csv", "r.f32"}) {
      args.emplace_back("-o");
      args.push_back(dir / out);
    }
    args.insert(args.end(), {"--annotations", dir / "a.csv", "--rr", dir / "rr.csv"});
    const test::program_outcome o = run(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
  };
  test::temp_dir a, b, other;
  make(a, "3");
  make(b, "3");
  make(other, "4");
  for (const std::string& name : names) {
    const std::string bytes = test::read_file(a / name);
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(bytes, test::read_file(b / name)) << name;
  }
  EXPECT_NE(test::read_file(a / "r.dat"), test::read_file(other / "r.dat"));
  EXPECT_NE(test::read_file(a / "a.csv"), test::read_file(other / "a.csv"));
}

// One wave as the annotation CSV gives it: onset, peak and end samples, and
// the peak's WFDB code.
using wave_span = std::tuple<long long, long long, long long, int>;

// At 180 bpm each P rides on the T before it, and a premature ventricular
// beat has no P: the five-wave file holds every wave of the CSV as a
// "(" peak ")" triplet in time order, the three members of a triplet share
// a num field and overlapping triplets have different ones, so pairing each
// "(" with the next ")" of its num gives back exactly the CSV's spans. The
// beat file holds the R peaks with their beat codes beside the rhythm.
TEST(HeartSynth, TheFiveWaveFileHoldsEachWaveAsATripletOfTheCsvsSpans) {
  test::temp_dir dir;
  fs::create_directory(dir.path() / "scratch");
  const test::program_outcome o =
      run(dir, {"--leads", "12", "--rate", "500", "--duration", "10", "--hr", "180", "--pvc-at",
                "6", "-o", dir / "r.hea", "--annotations", dir / "a.csv"});
  ASSERT_EQ(o.status, 0) << o.err;

  // The CSV read as rows, and the spans of its waves.
  std::ifstream in(dir / "a.csv");
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line.rfind("sample,time_s,wave,beat,label", 0), 0u) << line;
  struct row {
    long long sample;
    std::string wave;
    long long beat;
    std::string label;
  };
  std::vector<row> rows;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string sample, time, wave, beat, label;
    std::getline(fields, sample, ',');
    std::getline(fields, time, ',');
    std::getline(fields, wave, ',');
    std::getline(fields, beat, ',');
    std::getline(fields, label, ',');
    rows.push_back({std::stoll(sample), wave, std::stoll(beat), label});
  }
  const std::map<std::string, int> code = {{"P_on", 39},  {"QRS_on", 39},  {"T_on", 39},
                                           {"P_off", 40}, {"QRS_off", 40}, {"T_off", 40},
                                           {"P", 24},     {"T", 27}};
  std::vector<std::pair<long long, int>> want;
  std::map<std::pair<long long, char>, std::map<std::string, long long>> waves;
  std::map<long long, int> r_code;
  for (const row& r : rows) {
    if (r.wave == "Q" || r.wave == "S") continue;  // the CSV's alone
    const int c = r.wave == "R" ? (r.label == "V" ? 5 : 1) : code.at(r.wave);
    if (r.wave == "R") r_code[r.beat] = c;
    want.emplace_back(r.sample, c);
    waves[{r.beat, r.wave[0] == 'R' ? 'Q' : r.wave[0]}][r.wave] = r.sample;
  }
  EXPECT_EQ(r_code.at(6), 5);
  std::set<wave_span> spans;
  for (const auto& [key, w] : waves) {
    const std::string on = key.second == 'Q' ? "QRS_on" : std::string(1, key.second) + "_on";
    const std::string peak = key.second == 'Q' ? "R" : std::string(1, key.second);
    const std::string off = key.second == 'Q' ? "QRS_off" : std::string(1, key.second) + "_off";
    if (!w.count(on) || !w.count(peak) || !w.count(off)) continue;  // cut by the record's end
    const int c = key.second == 'P' ? 24 : key.second == 'T' ? 27 : r_code.at(key.first);
    spans.insert({w.at(on), w.at(peak), w.at(off), c});
  }

  const std::vector<test::wfdb_annotation> all = test::read_mit_annotations(dir / "r.pqrst");
  ASSERT_EQ(all.size(), want.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].sample, want[i].first) << i;
    EXPECT_EQ(all[i].code, want[i].second) << i << " at " << all[i].sample;
  }

  // Pair them back as a reader would: by num.
  std::map<int, std::pair<long long, long long>> open;  // num: onset, peak (-1 before it)
  std::set<wave_span> paired;
  int most_open = 0;
  std::map<int, int> peak_codes;
  for (const test::wfdb_annotation& a : all) {
    if (a.code == 39) {
      ASSERT_FALSE(open.count(a.num)) << "two open triplets share num " << a.num;
      open[a.num] = {a.sample, -1};
      most_open = std::max(most_open, static_cast<int>(open.size()));
    } else if (a.code == 40) {
      ASSERT_TRUE(open.count(a.num)) << "an end without its onset at " << a.sample;
      paired.insert({open[a.num].first, open[a.num].second, a.sample, peak_codes[a.num]});
      open.erase(a.num);
    } else {
      ASSERT_TRUE(open.count(a.num)) << "a peak outside its triplet at " << a.sample;
      open[a.num].second = a.sample;
      peak_codes[a.num] = a.code;
    }
  }
  // The record's end may cut the last triplets; every whole one pairs back.
  for (const auto& [num, started] : open) EXPECT_GT(started.first, rows.back().sample - 400);
  EXPECT_EQ(paired, spans);
  EXPECT_GE(most_open, 2) << "the P rides on the T: two triplets are open at once";
  EXPECT_GT(spans.size(), 70u);

  std::vector<std::pair<long long, int>> beats;
  for (const test::wfdb_annotation& a : test::read_mit_annotations(dir / "r.atr")) {
    if (a.code == 28) {  // the rhythm, sinus throughout
      EXPECT_EQ(a.aux, "(N") << a.sample;
      continue;
    }
    beats.emplace_back(a.sample, a.code);
  }
  std::vector<std::pair<long long, int>> r_peaks;
  for (const auto& [sample, c] : want)
    if (c == 1 || c == 5) r_peaks.emplace_back(sample, c);
  EXPECT_EQ(beats, r_peaks);
}

}  // namespace
}  // namespace dalvo
