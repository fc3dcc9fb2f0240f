// dalvo-synth end to end: the real program, its files and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/golden_file.h"
#include "support/run_program.h"
#include "support/sha256.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"
#include "support/wfdb_reader.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;

using outcome = test::program_outcome;
using test::lines_of;

// Each test gets a directory of its own for the program's output and its
// captured standard streams; it is removed with the fixture.
class DalvoSynth : public testing::Test {
 protected:
  // mkdtemp replaces the six X's inside the buffer it is given, which is why pattern is a writable
  // string and dir_ is taken from it only afterwards. ASSERT_NE in SetUp is fatal, so googletest
  // does not enter the test body when no directory could be made.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dalvo-synth-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Passing dir_ on makes it hold the captured streams as files named stdout and stderr, beside
  // whatever a test asks the program to write. A test that lists dir_ must count those two, and no
  // output may take their names. No working directory is set here, so outputs are named by full
  // paths under dir_.
  outcome run(std::vector<std::string> args) {
    return test::run_program(DALVO_SYNTH_BIN, args, dir_);
  }

  fs::path dir_;
};

// The text in what serves twice: PrintTo shows it when a case fails, and the suite's name
// generator makes it part of the test's name. It must therefore be unique in the list and hold
// only letters, digits and underscores.
struct bad_usage {
  const char* what;
  std::vector<std::string> args;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// bad_usage. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const bad_usage& c, std::ostream* os) { *os << c.what; }

class DalvoSynthUsage : public DalvoSynth, public testing::WithParamInterface<bad_usage> {};

// Status 2 stands for a command line that was refused; a run that was accepted and then failed
// gives 1. The line count is asserted, not just expected, so that err is known to be non-empty
// before back() reads its last character. Comparing rfind(text, 0) with 0 asks whether the string
// starts with that text.
TEST_P(DalvoSynthUsage, RejectsWithStatusTwoAndOneLineOnStandardError) {
  const outcome o = run(GetParam().args);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  ASSERT_EQ(lines_of(o.err).size(), 1u) << o.err;
  EXPECT_EQ(o.err.rfind("dalvo-synth: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.back(), '\n');
}

// Several cases sit just past a limit. A spread of 5.1 is more than a tenth of 50, and 0.001 s at
// 256 Hz is 0.256 of a sample. 4096 beats at 10 bpm last 24576 s, which is 6291456 samples and
// more than 2^22. 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. A bad
// value ahead of --help is still refused, so help does not hide an error before it.
INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, DalvoSynthUsage,
    testing::Values(
        bad_usage{"unknown_option", {"--tempo", "3"}}, bad_usage{"unknown_short_option", {"-x"}},
        bad_usage{"positional_argument", {"out.csv"}}, bad_usage{"missing_value", {"--hr"}},
        bad_usage{"value_on_a_flag", {"--help=yes"}},
        bad_usage{"value_on_the_version_flag", {"--version=1"}},
        bad_usage{"bad_value_before_help", {"--hr", "0", "--help"}},
        bad_usage{"hr_below_the_service_range", {"--hr", "9.999999"}},
        bad_usage{"hr_above_the_service_range", {"--hr=200.00001"}},
        bad_usage{"hr_not_a_number", {"--hr", "sixty"}},
        bad_usage{"hr_trailing_garbage", {"--hr", "60bpm"}}, bad_usage{"hr_nan", {"--hr", "nan"}},
        bad_usage{"hr_empty", {"--hr="}}, bad_usage{"lf_below", {"--lf", "0.09"}},
        bad_usage{"hf_above", {"--hf", "1.01"}}, bad_usage{"ratio_negative", {"--ratio", "-0.1"}},
        bad_usage{"hrstd_above_a_tenth_of_hr", {"--hr", "50", "--hrstd", "5.1"}},
        bad_usage{"hrstd_negative", {"--hrstd", "-1"}},
        bad_usage{"noise_above", {"--noise", "1.5"}}, bad_usage{"seed_zero", {"--seed", "0"}},
        bad_usage{"seed_fraction", {"--seed", "1.5"}},
        bad_usage{"series_beats_too_few", {"--series-beats", "15"}},
        bad_usage{"beats_zero", {"--beats", "0"}},
        bad_usage{"beats_and_duration", {"--beats", "10", "--duration", "10"}},
        bad_usage{"duration_below_one_sample", {"--duration", "0.001"}},
        bad_usage{"format_against_the_extension", {"--format", "f32hex", "-o", "x.edf"}},
        bad_usage{"rate_too_low", {"--rate", "63"}},
        bad_usage{"series_too_long", {"--hr", "10", "--series-beats", "4096"}},
        bad_usage{"count_zero", {"--count", "0"}},
        bad_usage{"count_beyond_the_signal", {"--count", "1000000"}},
        bad_usage{"unknown_format", {"--format", "wav"}},
        bad_usage{"one_file_named_twice", {"-o", "a.csv", "--output=a.csv"}},
        bad_usage{"the_plot_named_as_an_output_too", {"-o", "p.png", "--plot", "p.png"}},
        bad_usage{"a_record_format_on_standard_output", {"--format", "edf"}},
        bad_usage{"a_record_format_for_standard_output_among_files",
                  {"--format", "edf", "-o", "x", "-o", "-"}},
        bad_usage{"noise_seed_past_two_to_the_53",
                  {"--wander", "0.1", "--noise-seed", "9007199254740993"}},
        // A port is read as every number is: no space, no sign.
        bad_usage{"serve_port_after_a_space", {"serve", "--port", " 0"}},
        bad_usage{"serve_port_with_a_sign", {"serve", "--port", "+0"}},
        bad_usage{"help_of_no_subcommand", {"help", "bogus"}},
        bad_usage{"rhythm_unknown", {"--leads", "12", "--rhythm", "sinus:5,vf:5"}},
        bad_usage{"flutter_without_leads", {"--rhythm", "afl:5"}},
        bad_usage{"vt_without_leads", {"--rhythm", "vt:5"}},
        bad_usage{"flutter_rate_below", {"--leads", "II", "--flutter-rate", "239"}},
        bad_usage{"flutter_conduction_unknown", {"--leads", "II", "--flutter-conduction", "5:1"}},
        bad_usage{"vt_rate_above", {"--leads", "II", "--vt-rate", "251"}},
        bad_usage{"flutter_too_fast_for_the_qt",
                  {"--leads", "12", "--rhythm", "afl:5", "--flutter-rate", "360", "--qtc", "560"}}),
    [](const testing::TestParamInfo<bad_usage>& info) { return std::string(info.param.what); });

// The heart's conduction settings refused by the tool: status 2, one line
// naming the setting and what it takes, and no file written.
TEST_F(DalvoSynth, RefusesConductionSettingsItCannotDrawNamingWhy) {
  // Each text is searched for inside the error line, so it may be only part of it. The QT figures
  // follow from QTc times the cube root of RR in seconds: at 130 bpm RR is 0.4615 s and 600 x
  // 0.773 gives 464 ms, longer than the 462 ms between beats. In the schedule case 60 bpm would do
  // (560 ms in 1000), but its point at 150 bpm gives 413 ms in 400, so the fastest point decides.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--leads", "12", "--st", "II=0.2,Q=0.1"},
       "st: unknown lead 'Q' (the leads known: I II III aVR aVL aVF V1 V2 V3 V4 V5 V6 X Y Z)"},
      {{"--leads", "12", "--st", "V1=1.5"}, "st: V1 must be between -1 and 1 mV"},
      {{"--leads", "12", "--st", "V1=0.1,V1=0.2"}, "st: lead V1 is named twice"},
      {{"--leads", "12", "--bbb", "both"}, "bbb must be none, left or right, not 'both'"},
      {{"--bbb", "left"}, "bbb (none, left or right) shapes the heart of leads: give leads too"},
      {{"--leads", "12", "--qtc", "650"}, "qtc must be between 300 and 600"},
      {{"--leads", "12", "--hr", "130", "--qtc", "600"},
       "qtc 600 at 130 bpm gives a QT of 464 ms: the T wave would still run when the next QRS "
       "begins (RR 462 ms)"},
      {{"--leads", "12", "--hr-schedule", "0:60,20:150", "--qtc", "560", "--duration", "30"},
       "qtc 560 at 150 bpm gives a QT of 413 ms"},
  };
  // One name serves all the refused cases and the accepted run after them. If a refused case did
  // write the file, the later cases would report it as well, so the first failure is the one to
  // look at. The accepted run has a QT of about 464 ms in an RR of 800 ms.
  const std::string file = (dir_ / "refused.csv").string();
  for (const auto& [args, says] : cases) {
    std::vector<std::string> with_output = args;
    with_output.insert(with_output.end(), {"-o", file});
    const outcome o = run(with_output);
    EXPECT_EQ(o.status, 2) << says;
    ASSERT_EQ(lines_of(o.err).size(), 1u) << o.err;
    EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(file)) << says;
  }
  // A long QT at a rate it fits is drawn.
  EXPECT_EQ(
      run({"--leads", "12", "--hr", "75", "--qtc", "500", "--duration", "4", "-o", file}).status,
      0);
}

// Together with the usage cases just outside (9.999999 and 200.00001 for hr, 0.09 for lf, 1.01 for
// hf) this fixes the ranges as closed at both ends. --count 1 keeps the output to a single sample,
// since only acceptance matters here, and an empty standard error shows that a bound draws no
// warning either.
TEST_F(DalvoSynth, AcceptsTheServiceParameterBoundsExactly) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--hr", "200", "--lf", "0.5", "--hf", "1", "--ratio", "0"},
        std::vector<std::string>{"--hr", "10", "--lf", "0.1", "--hf", "0.25", "--ratio", "1"}}) {
    std::vector<std::string> with_count = args;
    with_count.insert(with_count.end(), {"--count", "1"});
    const outcome o = run(with_count);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(DalvoSynth, F32HexOfTheFirst722SamplesIsWhatTheServiceSends) {
  for (const char* file : {"default.json", "hr120.json"}) {
    const test::golden_run want = test::load_golden(file);
    // std::to_string writes a double with six decimals, so 0.25 travels as 0.250000. A golden file
    // whose parameters need more decimals than that would be run with other values than it was
    // made with, and the samples would not match.
    const outcome o = run({"--hr", std::to_string(want.hrmean), "--lf", std::to_string(want.flo),
                           "--hf", std::to_string(want.fhi), "--ratio",
                           std::to_string(want.lfhfratio), "--format", "f32hex", "--count", "722"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(lines_of(o.out), want.first722_f32hex) << file;
  }
}

// The hexadecimal output is tied to the golden digest first. Only then are the decoded samples
// used as the reference for the CSV, so a mistake shared by both formats cannot pass unseen.
TEST_F(DalvoSynth, WritesEverySampleAndCsvReadsBackToTheSameDoubles) {
  const test::golden_run want = test::load_golden("default.json");
  const outcome hex = run({"--format", "f64hex", "-o", (dir_ / "ecg.hex").string()});
  ASSERT_EQ(hex.status, 0) << hex.err;
  EXPECT_EQ(hex.out, "");
  std::vector<double> samples;
  for (const std::string& line : lines_of(test::read_file(dir_ / "ecg.hex"))) {
    ASSERT_EQ(line.size(), 16u);
    std::uint64_t bits = 0;
    // A line holds the eight bytes of a double, lowest byte first, two digits each. Reading the
    // pairs from the last to the first puts the high byte on top: for 000000000000f03f, bits
    // becomes 3f, then 3ff0, and ends as 3ff0000000000000, which is 1.0.
    for (int i = 7; i >= 0; --i)
      bits = (bits << 8) | std::stoull(line.substr(2 * i, 2), nullptr, 16);
    samples.push_back(std::bit_cast<double>(bits));
  }
  // The count is checked apart from the digest because it says more when it fails: a wrong length
  // points at where the record ends, a wrong digest at the values in it.
  ASSERT_EQ(samples.size(), want.nsamples);
  EXPECT_EQ(test::sha256_of_doubles_le(samples), want.full_sha256);

  // No --format is given, so the .csv extension has to choose the format. The options here also
  // show the --output=NAME spelling doing the work of -o.
  const outcome csv = run({"--output=" + (dir_ / "ecg.csv").string()});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> rows = lines_of(test::read_file(dir_ / "ecg.csv"));
  ASSERT_EQ(rows.size(), samples.size() + 1);
  EXPECT_EQ(rows[0], "time_s,ecg_mv");
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const std::string& row = rows[k + 1];
    const auto comma = row.find(',');
    ASSERT_NE(comma, std::string::npos) << row;
    // Exact equality is right for both columns. k / 256 has a finite binary value, for example
    // 0.00390625 for k = 1, and the signal column must carry enough digits for strtod to return
    // the very double that was written. Fewer digits would still look correct to a reader but fail
    // here.
    EXPECT_EQ(std::strtod(row.substr(0, comma).c_str(), nullptr), static_cast<double>(k) / 256.0);
    EXPECT_EQ(std::strtod(row.c_str() + comma + 1, nullptr), samples[k]) << row;
  }
}

TEST_F(DalvoSynth, TheRunParametersChangeTheSignalAndEqualOptionsRepeatIt) {
  const std::vector<std::string> base{"--format", "f64hex", "--count", "3000"};
  // The extra options go in front of the shared ones, and a repeated option takes its last value,
  // so an extra --count or --format would be overruled by base. The status is checked with EXPECT
  // because ASSERT needs a function that returns nothing, and this lambda returns the output.
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), base.begin(), base.end());
    const outcome o = run(extra);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  };
  // One plain run is the reference for all that follows. A second plain run shows that nothing
  // such as the clock or the process enters the samples, and the next one spells out the defaults
  // of seed, noise, beats and rate, so changing any of these defaults breaks it.
  const std::string plain = with({});
  EXPECT_EQ(with({}), plain);
  EXPECT_EQ(with({"--seed", "1", "--noise", "0", "--beats", "256", "--rate", "256"}), plain);
  EXPECT_EQ(with({"--seed", "2", "--seed=1"}), plain) << "the last of a repeated option counts";
  // Each change must show within the first 3000 samples, which is under 12 s at 256 Hz. A setting
  // that acts only later in the record would need a longer count than base gives.
  for (const std::vector<std::string>& change : {std::vector<std::string>{"--seed", "2"},
                                                 {"--noise", "0.05"},
                                                 {"--hrstd", "3"},
                                                 {"--series-beats", "64"},
                                                 {"--rate", "512"},
                                                 {"--lf", "0.2"}}) {
    EXPECT_NE(with(change), plain) << change[0];
  }
}

// The command line itself is good, so this is status 1 and not the 2 of a usage error. The
// directory that should hold the file is missing, and the program is expected to say so, not to
// create it.
TEST_F(DalvoSynth, AnUnwritableOutputIsReportedWithStatusOne) {
  const outcome o = run({"--count", "5", "-o", (dir_ / "no-such-dir" / "ecg.csv").string()});
  EXPECT_EQ(o.status, 1);
  ASSERT_EQ(lines_of(o.err).size(), 1u) << o.err;
  EXPECT_NE(o.err.find("cannot write"), std::string::npos) << o.err;
}

TEST_F(DalvoSynth, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: dalvo-synth [OPTION]...\n", 0), 0u);
  EXPECT_EQ(run({"-h"}).out, help.out);
  const outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // DALVO_VERSION is a string literal from the build, joined to its neighbours by the compiler.
  // The whole line is compared, so the program and this test must be built with the same value.
  EXPECT_EQ(version.out, "dalvo-synth (dalvo) " DALVO_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(run({"-V"}).out, version.out);
}

TEST_F(DalvoSynth, HelpListsEverySubcommandAndHelpNameGivesEachOnesHelp) {
  const outcome help = run({"help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out, run({"--help"}).out);
  for (const char* subcommand : {"stream", "batch", "merge-manifests"}) {
    // The line break and two spaces before the name, and the space after it, make this match an
    // entry of the list only. A subcommand mentioned in running text, or a longer name that begins
    // the same way, does not count.
    EXPECT_NE(help.out.find("\n  " + std::string(subcommand) + " "), std::string::npos)
        << subcommand << " is not listed in\n"
        << help.out;
    const outcome own = run({"help", subcommand});
    EXPECT_EQ(own.status, 0) << subcommand << ": " << own.err;
    EXPECT_EQ(own.out.rfind("Usage: dalvo-synth " + std::string(subcommand), 0), 0u) << own.out;
    EXPECT_EQ(own.out, run({subcommand, "--help"}).out) << subcommand;
  }
}

// What the dynamic loader opened during a run (its own account of it,
// LD_DEBUG=files, on standard error).
outcome run_telling_the_loads(const std::string& program, const std::vector<std::string>& args,
                              const fs::path& scratch) {
  ::setenv("LD_DEBUG", "files", 1);
  // The variable is set in this process so that the program inherits it. The loader reads it when
  // a process starts, so the running test is not affected. It has to be taken away again
  // afterwards, or the loader's account would fill the standard error of later runs, whose text
  // other tests compare.
  outcome o = test::run_program(program, args, scratch);
  ::unsetenv("LD_DEBUG");
  return o;
}

// libcrypto (the manifests' digests), cpp-httplib and OpenSSL (the server)
// are mapped by the helper that batch, merge-manifests and serve run in,
// never by another run; the helper is found beside the program, built or
// installed, and without it those three fail saying so, the rest still work.
TEST_F(DalvoSynth, OnlyBatchAndServeMapTheirLibrariesInTheHelperBesideTheProgram) {
  // These are looked for as parts of the loader's output, so a library's version suffix or
  // directory does not matter.
  const char* const libraries[] = {"libcrypto", "libssl", "libcpp-httplib", "dalvo-synth-helper"};
  const std::vector<std::vector<std::string>> plain_runs = {
      {"--version"},
      {"--duration", "5", "-o", (dir_ / "x.csv").string()},
      {"--duration", "5", "-o", (dir_ / "x.edf").string(), "--annotations",
       (dir_ / "x.ann.csv").string()}};
  // The status is asserted before the names are looked for, because a run that stopped early would
  // have loaded little and would pass for the wrong reason.
  for (const auto& args : plain_runs) {
    const outcome o = run_telling_the_loads(DALVO_SYNTH_BIN, args, dir_);
    ASSERT_EQ(o.status, 0) << args.front();
    for (const char* library : libraries)
      EXPECT_EQ(o.err.find(library), std::string::npos) << library;
  }
  // Element 2 is the value of --out and is filled in by each copy, built and from_install.
  // Anything inserted before it moves that index and must be matched in both places.
  const std::vector<std::string> job = {"batch",  "--out",    "",           "--beats", "4",
                                        "--vary", "hr=60,70", "--progress", "never"};
  std::vector<std::string> built = job;
  built[2] = (dir_ / "built").string();
  // This run is also the proof that the loop above can fail: the same trace has to name the helper
  // and libcrypto here. If the loader printed nothing at all, the plain runs would pass but this
  // one would not.
  const outcome batch = run_telling_the_loads(DALVO_SYNTH_BIN, built, dir_);
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_NE(batch.err.find("dalvo-synth-helper"), std::string::npos);
  EXPECT_NE(batch.err.find("libcrypto"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "built" / "manifest.csv"));

  // A real install into a directory of the test's own shows that the program finds its helper by
  // its own place and not by a path into the build tree. The two manifests must be equal byte for
  // byte although their --out directories differ, so a manifest cannot hold the name of its
  // directory.
  const fs::path prefix = dir_ / "prefix";
  const outcome installed = test::run_program(
      CMAKE_COMMAND, {"--install", DALVO_BINARY_DIR, "--prefix", prefix.string()}, dir_);
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string program = (prefix / "bin" / "dalvo-synth").string();
  std::vector<std::string> from_install = job;
  from_install[2] = (dir_ / "installed").string();
  ASSERT_EQ(test::run_program(program, from_install, dir_).status, 0);
  EXPECT_EQ(test::read_file((dir_ / "installed" / "manifest.csv").string()),
            test::read_file((dir_ / "built" / "manifest.csv").string()));
  // The helper is searched for by name, and its path is kept until the walk is over, so the tree
  // is not changed under the iterator. An empty path after the loop means that the install step
  // left it out.
  fs::path helper;
  for (const auto& entry : fs::recursive_directory_iterator(prefix))
    if (entry.path().filename() == "dalvo-synth-helper") helper = entry.path();
  ASSERT_FALSE(helper.empty()) << "the helper is installed";
  fs::remove(helper);
  // Even --help needs the helper for these three, so asking for it is enough to see the failure
  // without giving a job. The expected path is joined as plain text because the message is
  // compared character by character, and a normalised path could be spelled differently.
  for (const char* subcommand : {"batch", "merge-manifests", "serve"}) {
    const outcome o = test::run_program(program, {subcommand, "--help"}, dir_);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "dalvo-synth: cannot run " + std::string(subcommand) +
                         ": the helper program " + (prefix / "bin").string() + "/" +
                         DALVO_SYNTH_HELPER_RELATIVE_PATH + ": No such file or directory\n");
  }
  EXPECT_EQ(
      test::run_program(program, {"--duration", "5", "-o", (dir_ / "y.f32").string()}, dir_).status,
      0);
  // An f32 file has no header, so its size follows from the length alone: 5 s x 256 samples x 4
  // bytes is 5120 bytes.
  EXPECT_EQ(fs::file_size(dir_ / "y.f32"), 5u * 256 * 4);
}

// The settings' entries of --help, each joined onto one line: option and
// value name, then its text.
struct help_entry_text {
  std::string option;
  std::string text;
};
std::vector<help_entry_text> setting_entries_of(const std::string& help) {
  std::vector<help_entry_text> entries;
  // Only the part of the help before the Output heading describes settings. If that heading is
  // renamed, find returns npos and substr keeps the whole text, so options of other kinds would be
  // read as settings and would then be asked for a default.
  const std::string settings = help.substr(0, help.find("\nOutput:\n"));
  for (const std::string& line : lines_of(settings)) {
    if (line.rfind("      --", 0) == 0) {
      // The option starts after six spaces and ends at the next one. When a line holds the option
      // alone, end is npos and the length end - 6 is still huge, so substr stops at the end of the
      // line.
      const std::size_t end = line.find(' ', 6);
      // A long option and value name stand alone, the text on the next line.
      const bool text_here = line.size() > 23 && line[22] == ' ';
      // Help text starts at column 23 with a space before it. A line that is too short, or whose
      // option and value name run over column 22, gives an entry with empty text, and the indented
      // line below supplies it.
      entries.push_back({line.substr(6, end - 6), text_here ? line.substr(23) : ""});
    } else if (line.rfind(std::string(23, ' '), 0) == 0 && !entries.empty()) {
      // Wrapped lines are joined by one space, and the first piece gets none. The phrase and
      // default checks then see the text as if it had never been wrapped, so a phrase broken
      // across two lines is still found.
      std::string& text = entries.back().text;
      text += (text.empty() ? "" : " ") + line.substr(23);
    }
  }
  return entries;
}

// The phrases of three words or more that stand twice in `text`.
std::vector<std::string> repeated_phrases(const std::string& text) {
  // Three words are enough: a longer phrase that is repeated shows up as each of its runs of
  // three. In "a b c a b c" the runs are "a b c", "b c a", "c a b" and "a b c", and the first is
  // reported. Words are split at white space only, so "60," and "60" are different.
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<std::string> phrases, repeated;
  // Written as i + 3 <= size because size() - 3 would wrap round to a huge number for a text of
  // fewer than three words. Such a text gives no phrases.
  for (std::size_t i = 0; i + 3 <= words.size(); ++i)
    phrases.push_back(words[i] + " " + words[i + 1] + " " + words[i + 2]);
  for (std::size_t i = 0; i < phrases.size(); ++i)
    if (std::find(phrases.begin() + static_cast<long>(i) + 1, phrases.end(), phrases[i]) !=
        phrases.end())
      repeated.push_back(phrases[i]);
  return repeated;
}

// Each setting's entry says its range once and ends with its default in
// parentheses; and a default it states is what a run without the option
// uses: giving that value explicitly changes no sample (nor the record's
// start, for --start-time).
TEST_F(DalvoSynth, HelpGivesEachSettingsRangeOnceAndTheDefaultARunUses) {
  const std::vector<help_entry_text> entries = setting_entries_of(run({"--help"}).out);
  // A lower bound on the entries keeps the loop below from passing on nothing. If the layout of
  // the help changed and the parser found no settings, this is where it would show.
  ASSERT_GE(entries.size(), 30u);
  // What a setting needs beside it to take effect.
  const std::map<std::string, std::vector<std::string>> needs = {
      {"--pr", {"--leads", "II"}},
      {"--qrs", {"--leads", "II"}},
      {"--qtc", {"--leads", "II"}},
      {"--axis", {"--leads", "II"}},
      {"--qt-law", {"--leads", "II"}},
      {"--noise-mix", {"--snr", "6"}},
      {"--noise-seed", {"--emg", "0.1"}},
      {"--start-time", {}},
      {"--flutter-rate", {"--leads", "II", "--rhythm", "afl:4"}},
      {"--flutter-conduction", {"--leads", "II", "--rhythm", "afl:4"}},
      {"--vt-rate", {"--leads", "II", "--rhythm", "vt:4"}},
      {"--avb1-pr", {"--leads", "II", "--rhythm", "avb1:4"}},
      {"--wenckebach-ratio", {"--leads", "II", "--rhythm", "wenckebach:4"}},
      {"--mobitz2-ratio", {"--leads", "II", "--rhythm", "mobitz2:4"}},
      {"--escape", {"--leads", "II", "--rhythm", "chb:4"}},
      {"--escape-rate", {"--leads", "II", "--rhythm", "chb:4"}},
      {"--junctional-rate", {"--leads", "II", "--rhythm", "junctional:4"}},
      {"--junctional-p", {"--leads", "II", "--rhythm", "junctional:4"}}};
  // The first pattern takes the last pair of parentheses, without nested ones, at the very end of
  // the text. The second finds a bare number in parentheses anywhere. For a text ending in "10 to
  // 200 (60)" the value is 60, and the part before it must not contain another such number.
  const std::regex default_at_end(R"(\(([^()]*)\)$)"), bare_number(R"(\(-?[0-9.:]+\))");
  int checked = 0;
  for (const help_entry_text& e : entries) {
    SCOPED_TRACE(e.option + " " + e.text);
    EXPECT_EQ(repeated_phrases(e.text), std::vector<std::string>{});
    std::smatch m;
    if (!std::regex_search(e.text, m, default_at_end)) {
      // A missing default is recorded and the loop goes on, so one run names all the settings
      // whose help lacks it.
      ADD_FAILURE() << "no default in parentheses at the end";
      continue;
    }
    const std::string value = m[1].str();
    const std::string before = e.text.substr(0, static_cast<std::size_t>(m.position(0)));
    EXPECT_FALSE(std::regex_search(before, bare_number)) << "a second default";
    // Defaults stated in these words are not tried as arguments. Such an entry has had its wording
    // checked by now but does not add to checked.
    if (value == "off" || value == "the whole run") continue;
    const auto need = needs.find(e.option);
    std::vector<std::string> base = {"--duration", "4"};
    if (need != needs.end()) base.insert(base.end(), need->second.begin(), need->second.end());
    // The start time does not touch the samples, so an f32 file could not show it. That one option
    // is compared through an EDF file, whose header carries the date and time.
    const bool is_start = e.option == "--start-time";
    const std::string ext = is_start ? ".edf" : ".f32";
    std::vector<std::string> without = base, with = base;
    without.insert(without.end(), {"-o", (dir_ / ("without" + ext)).string()});
    with.insert(with.end(), {e.option, value, "-o", (dir_ / ("with" + ext)).string()});
    const outcome left_out = run(without);
    ASSERT_EQ(left_out.status, 0) << left_out.err;
    const outcome given = run(with);
    ASSERT_EQ(given.status, 0) << given.err;
    const std::string a = test::read_file((dir_ / ("without" + ext)).string());
    const std::string b = test::read_file((dir_ / ("with" + ext)).string());
    ASSERT_FALSE(a.empty());
    // In an EDF header the version takes 8 bytes and the patient and recording fields 80 each, so
    // the start date and time begin at byte 168 and take 8 bytes each. The samples are compared
    // inside EXPECT_TRUE so that a failure does not print two binary files.
    if (is_start)
      EXPECT_EQ(b.substr(168, 16), a.substr(168, 16)) << "the EDF+ start date and time";
    else
      EXPECT_TRUE(a == b) << "the samples differ";
    ++checked;
  }
  // Counts the settings that really went through a pair of runs. It fails if most defaults came to
  // be written as words that are skipped above.
  EXPECT_GE(checked, 15);
}

// The same command run twice, in two directories, gives the same bytes in
// every file: record formats, ground truth, components, and the stream's
// and a batch job's records, for records of the classic engine, of the
// rhythm model with settings too long for one EDF+ annotation, and of the
// heart's leads.
TEST_F(DalvoSynth, EqualOptionsGiveEqualBytesInEveryFormat) {
  std::string beats;
  // Builds 2,4,6 and so on up to 60: thirty beats in 85 characters, which makes the text of the
  // settings long.
  for (int b = 2; b <= 60; b += 2) beats += (beats.empty() ? "" : ",") + std::to_string(b);
  const std::vector<std::vector<std::string>> commands = {
      {"--duration", "20", "-o", "r.csv", "-o", "r.f32", "-o", "r.edf", "-o", "r.hea",
       "--annotations", "a.csv", "--rr", "rr.csv"},
      {"--duration", "30", "--snr", "6", "--pvc-at", beats, "--rhythm", "sinus:10,af:20", "-o",
       "r.edf", "-o", "r.hea", "--annotations", "a.csv", "--rr", "rr.csv", "--components", "c.csv"},
      {"--duration", "10", "--leads", "12", "--emg", "0.05", "-o", "r.edf", "-o", "r.hea", "-o",
       "r.f32", "--annotations", "a.csv"},
      {"stream", "--duration", "10", "--pvc", "0.1", "-o", "r.edf", "--annotations", "a.csv"},
      {"stream", "--duration", "10", "--pvc", "0.1", "-o", "r.hea"},
      {"batch", "--out", "set", "--format", "edf", "--snr", "6", "--beats", "20", "--vary",
       "hr=60,75", "--progress", "never"}};
  for (std::size_t c = 0; c < commands.size(); ++c) {
    SCOPED_TRACE(commands[c].front() + " ... (command " + std::to_string(c) + ")");
    // files[n] maps each name relative to the run's directory to the bytes of that file. Relative
    // names are needed because the two runs live in different directories and full paths would
    // never match.
    std::vector<std::map<std::string, std::string>> files(2);
    for (int n = 0; n < 2; ++n) {
      const fs::path here = dir_ / ("run" + std::to_string(c) + "-" + std::to_string(n));
      fs::create_directory(here);
      // The commands name their files without a directory, and the working directory decides where
      // they land, so both runs get exactly the same arguments. The captured streams still go to
      // dir_, outside the directory that is compared.
      test::run_options in_here;
      in_here.cwd = here.string();
      const outcome o = test::run_program(DALVO_SYNTH_BIN, commands[c], dir_, in_here);
      ASSERT_EQ(o.status, 0) << o.err;
      for (const auto& entry : fs::recursive_directory_iterator(here))
        if (entry.is_regular_file())
          files[n][fs::relative(entry.path(), here).string()] =
              test::read_file(entry.path().string());
    }
    ASSERT_GE(files[0].size(), 2u);
    EXPECT_EQ(files[0].size(), files[1].size());
    for (const auto& [name, bytes] : files[0]) {
      EXPECT_FALSE(bytes.empty()) << name;
      // Equal numbers of files, and each name of the first run present in the second, together
      // mean the same set of names. count is asked before at, which would throw for a missing
      // name. EXPECT_TRUE keeps binary contents out of the failure message.
      EXPECT_TRUE(files[1].count(name) == 1 && files[1].at(name) == bytes) << name << " differs";
    }
  }
}

// Which of the outputs of one run end up where: files are named once each,
// all appear, and standard output holds the samples only when nothing else
// is asked for or "-o -" asks for them.
TEST_F(DalvoSynth, EveryOutputNamedIsWrittenAndStandardOutputOnlyWhenAskedFor) {
  const std::string csv = (dir_ / "a.csv").string(), hea = (dir_ / "b.hea").string(),
                    png = (dir_ / "p.png").string(), f32 = (dir_ / "c.f32").string();
  // This output is the reference for the rest of the test: the CSV file and the output requested
  // with "-o -" must both equal it byte for byte.
  const outcome alone = run({"--duration", "2"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_EQ(alone.out.rfind("time_s,ecg_mv\n", 0), 0u);

  const outcome plot_only = run({"--duration", "2", "--plot", png});
  ASSERT_EQ(plot_only.status, 0) << plot_only.err;
  EXPECT_EQ(plot_only.out, "") << "a plot alone printed the record";
  EXPECT_TRUE(fs::exists(png));

  // Three formats come from one run, each chosen by its extension. The .hea name brings a .dat
  // file of the same stem with it, and the f32 file holds 2 s x 256 = 512 samples of 4 bytes.
  const outcome two = run({"--duration", "2", "-o", csv, "--output", hea, "-o", f32});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, "");
  EXPECT_EQ(test::read_file(csv), alone.out);
  EXPECT_TRUE(fs::exists(dir_ / "b.hea"));
  EXPECT_TRUE(fs::exists(dir_ / "b.dat"));
  EXPECT_EQ(fs::file_size(f32), 4u * 512u);

  const outcome with_stdout = run({"--duration", "2", "-o", "-", "--plot", png, "-o", csv});
  ASSERT_EQ(with_stdout.status, 0) << with_stdout.err;
  EXPECT_EQ(with_stdout.out, alone.out);
}

// Each format is reached by two roads, --format on standard output and a file, and both must give
// the same bytes. The names x and y have no extension, so there only --format can decide.
TEST_F(DalvoSynth, FormatNamesTheTextOfStandardOutputAndOfNamesWithoutAKnownExtension) {
  const outcome f32 = run({"--duration", "2", "--format", "f32"});
  ASSERT_EQ(f32.status, 0) << f32.err;
  ASSERT_EQ(run({"--duration", "2", "-o", (dir_ / "x.f32").string()}).status, 0);
  EXPECT_EQ(f32.out, test::read_file(dir_ / "x.f32"));

  const outcome hex = run({"--duration", "2", "--format", "f64hex", "-o", (dir_ / "x").string()});
  ASSERT_EQ(hex.status, 0) << hex.err;
  EXPECT_EQ(test::read_file(dir_ / "x"), run({"--duration", "2", "--format", "f64hex"}).out);

  const outcome edf = run({"--duration", "2", "--format", "edf", "-o", (dir_ / "y").string()});
  ASSERT_EQ(edf.status, 0) << edf.err;
  // An EDF file begins with its version, the digit 0 padded with spaces to eight characters. A CSV
  // would begin with its column names instead.
  EXPECT_EQ(test::read_file(dir_ / "y").substr(0, 8), "0       ") << "not an EDF header";
}

// --format takes one set of names in every command: a name no command
// knows is refused with the same list, and one this command cannot write
// says so.
TEST_F(DalvoSynth, FormatTakesTheSameNamesInEveryCommand) {
  struct format_case {
    std::vector<std::string> args;
    std::string says;
  };
  // The first two cases use a name that no command knows, which is called invalid. The last two
  // use names that another command does write, so they are said not to apply here. The list in
  // parentheses is the command's own, in its own order, and the hint points to that command's
  // help. The whole text is compared, so a new format must be added here too.
  const std::vector<format_case> cases = {
      {{"--format", "wav"},
       "dalvo-synth: invalid --format 'wav' (csv, f32, f32hex, f64hex, wfdb or edf) (see "
       "dalvo-synth --help)\n"},
      {{"stream", "--format", "wav"},
       "dalvo-synth: invalid --format 'wav' (f32, csv, f32hex or f64hex) (see dalvo-synth stream "
       "--help)\n"},
      {{"stream", "--format", "edf"},
       "dalvo-synth: --format edf does not apply here (f32, csv, f32hex or f64hex) (see "
       "dalvo-synth stream --help)\n"},
      {{"batch", "--out", "d", "--format", "f32hex"},
       "dalvo-synth: --format f32hex does not apply here (csv, f32, edf, wfdb or npy) (see "
       "dalvo-synth batch --help)\n"},
  };
  for (const format_case& c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.args.back();
    EXPECT_EQ(o.err, c.says);
  }
}

// A --format that says what the name's extension says is taken; one that
// says otherwise, or wfdb without a header's name, is refused.
TEST_F(DalvoSynth, FormatAndExtensionMayAgreeButNeverDiffer) {
  struct output_case {
    std::string format;
    std::string name;
    std::string says;  // empty: written; else the refusal says this
  };
  const std::vector<output_case> cases = {
      {"wfdb", "r.hea", ""},
      {"edf", "r.edf", ""},
      {"f32", "r.f32", ""},
      {"csv", "r.csv", ""},
      {"edf", "r.csv", "r.csv': its extension names the format"},
      {"wfdb", "r.edf", "--format wfdb: a WFDB record is named by its header, -o NAME.hea"},
  };
  for (const output_case& c : cases) {
    const fs::path out = dir_ / c.name;
    const outcome o = run({"--duration", "2", "--format", c.format, "-o", out.string()});
    if (c.says.empty()) {
      EXPECT_EQ(o.status, 0) << c.format << " " << c.name << ": " << o.err;
      EXPECT_TRUE(fs::exists(out)) << c.name;
    } else {
      EXPECT_EQ(o.status, 2) << c.format << " " << c.name;
      EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
      EXPECT_EQ(lines_of(o.err).size(), 1U) << o.err;
      EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    // r.csv and r.edf are each used first by an accepted case and later by a refused one. Without
    // this removal the refused case would find the file of the earlier one and fail. fs::remove
    // accepts a file that is not there, as after a refusal.
    fs::remove(out);
  }
}

struct csv_table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// Cells are cut at each comma with no regard for quotes, which suits these files of numbers and
// short names. An empty last cell is dropped: "a,b," gives two cells, so callers that index a row
// rely on it being complete. An empty file gives an empty table.
csv_table read_csv(const fs::path& p) {
  csv_table t;
  auto split = [](const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    return cells;
  };
  const std::vector<std::string> lines = lines_of(test::read_file(p));
  if (lines.empty()) return t;
  t.header = split(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) t.rows.push_back(split(lines[i]));
  return t;
}

// A text with fewer than n lines comes back whole, so a comparison with a longer list then fails
// on the length.
std::vector<std::string> first_lines(const std::string& text, std::size_t n) {
  std::vector<std::string> lines = lines_of(text);
  if (lines.size() > n) lines.resize(n);
  return lines;
}

TEST_F(DalvoSynth, ABeatsRecordHoldsThatManyRPeaksWithItsAnnotationsAndRrRows) {
  const fs::path signal = dir_ / "rec.csv", waves = dir_ / "waves.csv", rr = dir_ / "rr.csv";
  const outcome o = run({"--beats", "100", "-o", signal.string(), "--annotations", waves.string(),
                         "--rr", rr.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  const csv_table samples = read_csv(signal), annotations = read_csv(waves), rows = read_csv(rr);
  EXPECT_EQ(annotations.header, (std::vector<std::string>{"sample", "time_s", "wave", "beat"}));
  EXPECT_EQ(rows.header, (std::vector<std::string>{"beat", "r_sample", "r_time_s", "rr_s"}));

  std::vector<long> r_samples;
  // Starting below zero lets a first annotation at sample 0 pass. Samples may repeat but must not
  // go back.
  long last = -1;
  for (const auto& row : annotations.rows) {
    ASSERT_EQ(row.size(), 4u);
    const long sample = std::stol(row[0]);
    EXPECT_GE(sample, last);
    last = sample;
    EXPECT_LT(static_cast<std::size_t>(sample), samples.rows.size());
    EXPECT_EQ(std::strtod(row[1].c_str(), nullptr), static_cast<double>(sample) / 256.0);
    EXPECT_LE(std::stol(row[3]), 100);
    if (row[2] == "R") r_samples.push_back(sample);
  }
  // Beat 0's R at sample 0 (the record starts on it), then beats 1 to 100.
  ASSERT_EQ(r_samples.size(), 101u);
  EXPECT_EQ(r_samples[0], 0);
  EXPECT_EQ(annotations.rows.front(), (std::vector<std::string>{"0", "0", "R", "0"}));
  ASSERT_EQ(rows.rows.size(), 101u);
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    EXPECT_EQ(std::stol(rows.rows[i][0]), static_cast<long>(i));
    EXPECT_EQ(std::stol(rows.rows[i][1]), r_samples[i]);
    // Row 0 is included: it must give a plausible interval too, although no earlier R stands in
    // the record.
    EXPECT_GT(std::strtod(rows.rows[i][3].c_str(), nullptr), 0.5);
  }
  // The last sample belongs to beat 100, after its T wave.
  EXPECT_EQ(annotations.rows.back()[2], "T");
  EXPECT_EQ(annotations.rows.back()[3], "100");
}

TEST_F(DalvoSynth, LengthsAreStartsOfTheWholeRunBitForBit) {
  // length holds the options that cut the record and whole those of the longer run it must be the
  // start of. Options that shape the signal have to be in both, as --rate is. The 300-beat case
  // leaves --series-beats out of length, so the program has to choose by itself a series that
  // agrees with one of 512 beats.
  struct length_case {
    std::vector<std::string> length;
    std::vector<std::string> whole;
    std::size_t samples;  // 0: not fixed in advance
  };
  for (const length_case& c :
       std::vector<length_case>{{{"--duration", "60"}, {}, 15360},
                                {{"--duration", "60", "--rate", "360"}, {"--rate", "360"}, 21600},
                                {{"--beats", "100"}, {}, 0},
                                {{"--beats", "300"}, {"--series-beats", "512"}, 0}}) {
    std::vector<std::string> part = c.length, whole = c.whole;
    for (auto* args : {&part, &whole}) args->insert(args->end(), {"--format", "f64hex"});
    const outcome p = run(part);
    ASSERT_EQ(p.status, 0) << p.err;
    const outcome w = run(whole);
    ASSERT_EQ(w.status, 0) << w.err;
    const std::vector<std::string> got = lines_of(p.out);
    if (c.samples != 0) {
      EXPECT_EQ(got.size(), c.samples) << c.length[1];
    }
    // The part must be strictly shorter than the whole. Otherwise a length option that was ignored
    // would give two equal outputs and pass the comparison of the first lines.
    EXPECT_LT(got.size(), lines_of(w.out).size()) << c.length[1];
    EXPECT_EQ(got, first_lines(w.out, got.size())) << c.length[1];
  }
}

TEST_F(DalvoSynth, AnF32FileHoldsTheSamplesAsFloats) {
  const outcome o = run({"--duration", "2", "-o", (dir_ / "ecg.f32").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const outcome hex = run({"--duration", "2", "--format", "f32hex"});
  const std::string bytes = test::read_file(dir_ / "ecg.f32");
  const std::vector<std::string> want = lines_of(hex.out);
  ASSERT_EQ(bytes.size(), 4 * want.size());
  ASSERT_EQ(want.size(), 512u);
  for (std::size_t k = 0; k < want.size(); ++k) {
    // Eight digits and the terminator. Each snprintf writes two digits and a zero byte, which the
    // next one overwrites. The cast to unsigned char matters: a byte such as 0x80 in a signed char
    // would be widened to ffffff80 and cut to "ff".
    char digits[9];
    for (int i = 0; i < 4; ++i) {
      std::snprintf(digits + 2 * i, 3, "%02x", static_cast<unsigned char>(bytes[4 * k + i]));
    }
    ASSERT_EQ(std::string(digits), want[k]) << k;
  }
}

TEST_F(DalvoSynth, AFailedOutputLeavesEveryFileAsItWasAndNamesTheOneAskedFor) {
  const fs::path signal = dir_ / "rec.csv", rr = dir_ / "rr.csv";
  // The signal file exists beforehand and the RR file does not, so one run shows both halves of
  // the rule: the old content stays, and no new file appears although its own path could be
  // written.
  std::ofstream(signal) << "old signal\n";
  const std::string missing = (dir_ / "no-such-dir" / "waves.csv").string();
  const outcome o = run(
      {"--duration", "5", "-o", signal.string(), "--rr", rr.string(), "--annotations", missing});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "dalvo-synth: cannot write '" + missing + "': No such file or directory\n");
  EXPECT_EQ(test::read_file(signal), "old signal\n");
  std::vector<std::string> left;
  // The order in which a directory is listed is not specified, so the names are sorted before they
  // are compared. The exact list rules out a leftover temporary under any name; stderr and stdout
  // are the captured streams.
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"rec.csv", "stderr", "stdout"}));
}

// A pipe or a device in an output's place is written as it is (a rename
// would replace it with a regular file); a link stays a link.
TEST_F(DalvoSynth, APipeInTheOutputsPlaceIsWrittenAndALinkStaysALink) {
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The read end is open before the program starts, so its open of the pipe
  // does not wait; 300 rows fit in the pipe's buffer, so its writes do not.
  const int read_end = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(read_end, 0);
  const outcome o = run({"--count", "300", "-o", pipe.string()});
  std::string received;
  char buffer[4096];
  // The program has ended by now, so the pipe's buffer holds all it wrote and no writer is left.
  // read hands out the bytes and then returns 0, which ends the loop.
  for (ssize_t n; (n = ::read(read_end, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(read_end);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(received, run({"--count", "300"}).out);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));

  // Annotations take the same road as the signal: into the pipe, which stays
  // a pipe, with the rows a regular file gets.
  const fs::path waves = dir_ / "waves.csv";
  ASSERT_EQ(run({"--count", "600", "--annotations", waves.string()}).status, 0);
  const std::string want_waves = test::read_file(waves);
  ASSERT_NE(want_waves.find(",R,"), std::string::npos) << want_waves;
  // The first read end is closed, so the pipe needs a new one before the next run. Opening a pipe
  // for writing waits until there is a reader.
  const int waves_end = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(waves_end, 0);
  const outcome annotated = run({"--count", "600", "--annotations", pipe.string()});
  std::string received_waves;
  for (ssize_t n; (n = ::read(waves_end, buffer, sizeof buffer)) > 0;) {
    received_waves.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(waves_end);
  EXPECT_EQ(annotated.status, 0) << annotated.err;
  // Asking for annotations does not take the samples off standard output, whereas a plot does.
  EXPECT_EQ(annotated.out, run({"--count", "600"}).out);
  EXPECT_EQ(received_waves, want_waves);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));

  const fs::path target = dir_ / "target.csv", link = dir_ / "link.csv";
  std::ofstream(target) << "old\n";
  fs::create_symlink(target, link);
  const outcome through = run({"--count", "3", "-o", link.string()});
  EXPECT_EQ(through.status, 0) << through.err;
  // symlink_status looks at the link itself, where status would follow it. A file renamed over the
  // link would fail here, and the next check shows that the new rows went into the file it points
  // to.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(test::read_file(target), run({"--count", "3"}).out);
}

// A record as a user first asks for one, read back by an independent reader: the
// beat annotations are the R fiducials, the wave file holds all five waves
// with their codes, and every R sits on the peak of the stored signal.
TEST_F(DalvoSynth, AWfdbRecordCarriesTheFiducialsAtTheirSamples) {
  const fs::path hea = dir_ / "rec.hea", waves = dir_ / "waves.csv";
  const outcome o = run({"--hr", "72", "-o", hea.string(), "--annotations", waves.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const test::wfdb_header header = test::read_wfdb_header(hea.string());
  const std::vector<std::int16_t> adc = test::read_format16((dir_ / "rec.dat").string());
  // The wave file is read as plain 16-bit values, so one value per sample means a record of a
  // single signal. The windows further down index adc directly by sample number and depend on
  // this.
  ASSERT_EQ(static_cast<long long>(adc.size()), header.samples);
  const std::vector<test::wfdb_annotation> beats =
      test::read_mit_annotations((dir_ / "rec.atr").string());
  const std::vector<test::wfdb_annotation> all =
      test::read_mit_annotations((dir_ / "rec.pqrst").string());

  const csv_table fiducials = read_csv(waves);
  ASSERT_EQ(all.size(), fiducials.rows.size());
  std::vector<long long> r_samples;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& wave = fiducials.rows[i][2];
    // Anything that is not P, Q, R or S falls through to 27, the code for T. The sizes were
    // asserted equal above, so annotation i and CSV row i speak of the same wave.
    const int code = wave == "P" ? 24 : wave == "Q" ? 39 : wave == "R" ? 1 : wave == "S" ? 40 : 27;
    EXPECT_EQ(all[i].sample, std::stoll(fiducials.rows[i][0])) << i;
    EXPECT_EQ(all[i].code, code) << wave;
    if (wave == "R") r_samples.push_back(all[i].sample);
  }
  ASSERT_EQ(beats.size(), r_samples.size());
  ASSERT_GT(beats.size(), 250u);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i].code, 1);
    EXPECT_EQ(beats[i].sample, r_samples[i]);
    const long long r = beats[i].sample;
    // The window runs from r - 5 to r + 5, with its end one past the last sample, and is cut at
    // both ends of the record: for r = 0 it is samples 0 to 5. Rounding to whole 16-bit values can
    // make neighbours equal, and max_element returns the first of them, so the peak may lie one
    // sample off.
    const auto window_start = adc.begin() + std::max(0LL, r - 5);
    const auto window_end = adc.begin() + std::min<long long>(header.samples, r + 6);
    const auto peak = std::max_element(window_start, window_end) - adc.begin();
    EXPECT_LE(std::abs(peak - r), 1) << "R at " << r;
  }
}

// Beyond 2^22 samples the rhythm model makes the record, block by block into
// the files: the header states every sample and says which model made it,
// and every RR row holds the interval between its R and the one before.
TEST_F(DalvoSynth, ARecordBeyondTheEnginesSeriesIsWrittenWholeWithItsGroundTruth) {
  // 66000 s at 64 Hz is 4224000 samples, just over 2^22 = 4194304. The lowest rate gives the
  // longest time for that size, and at two bytes a sample the wave file is 8448000 bytes.
  const fs::path hea = dir_ / "long.hea", waves = dir_ / "waves.csv", rr = dir_ / "rr.csv";
  const outcome o = run({"--rate", "64", "--duration", "66000", "-o", hea.string(), "--annotations",
                         waves.string(), "--rr", rr.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  const test::wfdb_header header = test::read_wfdb_header(hea.string());
  EXPECT_EQ(header.samples, 66000LL * 64);
  EXPECT_EQ(fs::file_size(dir_ / "long.dat"), 66000ULL * 64 * 2);
  std::ifstream text(hea);
  const std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find(" duration=66000 model=rhythm\n"), std::string::npos) << all;

  std::vector<long long> r_samples;
  for (const test::wfdb_annotation& a : test::read_mit_annotations((dir_ / "long.atr").string())) {
    r_samples.push_back(a.sample);
  }
  const csv_table rows = read_csv(rr);
  ASSERT_EQ(rows.rows.size(), r_samples.size());
  // About one beat a second is expected over 66000 s, with one per cent of room because the
  // intervals vary.
  EXPECT_NEAR(static_cast<double>(r_samples.size()), 66000.0, 660.0);
  // Starting at 0 measures the first row's interval from the start of the record. Both R's stand
  // on whole samples, so the measured interval can differ a little from the stated one. The bound
  // of a sample and a half is about 23 ms. ASSERT stops at the first wrong row, where EXPECT could
  // print tens of thousands.
  long long before = 0;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    ASSERT_EQ(std::stoll(rows.rows[i][1]), r_samples[i]) << i;
    const double measured = static_cast<double>(r_samples[i] - before) / 64.0;
    ASSERT_NEAR(std::strtod(rows.rows[i][3].c_str(), nullptr), measured, 1.5 / 64.0) << i;
    before = r_samples[i];
  }
  const csv_table fiducials = read_csv(waves);
  EXPECT_EQ(std::count_if(fiducials.rows.begin(), fiducials.rows.end(),
                          [](const auto& row) { return row[2] == "R"; }),
            static_cast<std::ptrdiff_t>(r_samples.size()));
}

// A schedule without a length lasts to its last point; points of the
// settings that the record does not reach are one warning line each, and
// the record is made all the same.
TEST_F(DalvoSynth, ARateScheduleLastsToItsLastPointAndPointsBeyondTheRecordAreWarnings) {
  const fs::path ramp = dir_ / "ramp.f32";
  outcome o = run({"--hr-schedule", "0:60,120:150,300:70", "-o", ramp.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // The last point is at 300 s, and 300 x 256 samples x 4 bytes is 307200 bytes.
  EXPECT_EQ(fs::file_size(ramp), 300u * 256 * 4);

  // Each setting reaches past 100 s in its own way: schedule points at 120 and 300 s, beat 400
  // where even 150 bpm would give 250 beats, and an episode that starts at 60 + 40 = 100 s,
  // exactly the end. That last one shows that the end itself counts as outside.
  const fs::path cut = dir_ / "cut.csv";
  o = run({"--hr-schedule", "0:60,120:150,300:70", "--duration", "100", "--pvc-at", "5,400",
           "--rhythm", "sinus:60,af:40,sinus:10", "-o", cut.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> warnings = lines_of(o.err);
  ASSERT_EQ(warnings.size(), 4u) << o.err;
  EXPECT_EQ(warnings[0],
            "dalvo-synth: warning: hr_schedule point 120:150 lies after the end of the record "
            "(100 s)");
  EXPECT_EQ(warnings[1],
            "dalvo-synth: warning: hr_schedule point 300:70 lies after the end of the record "
            "(100 s)");
  // Only the start of this line is fixed, because the number of the last beat depends on the
  // intervals drawn.
  EXPECT_EQ(warnings[2].rfind("dalvo-synth: warning: pvc_at beat 400 lies after the record's "
                              "last beat (",
                              0),
            0u)
      << warnings[2];
  EXPECT_EQ(warnings[3],
            "dalvo-synth: warning: rhythm episode sinus:10 at 100 s starts at or after the end of "
            "the record (100 s)");
  // The warnings do not shorten or stop the record: all 100 s are there, 25600 rows.
  EXPECT_EQ(read_csv(cut).rows.size(), 100u * 256);
}

TEST_F(DalvoSynth, AFullDiskLeavesTheOldFilesAndNoTemporaries) {
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  // The directory has to exist before a file system can be mounted on it. The object is a local of
  // the test, so it is destroyed before TearDown removes dir_.
  test::small_tmpfs tmpfs(disk.string(), 256 * 1024);
  // Mounting may not be permitted where the tests run, so the test is then skipped with the reason
  // and does not fail.
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not();
  const fs::path signal = disk / "rec.csv", waves = disk / "waves.csv";
  std::ofstream(signal) << "old signal\n";
  std::ofstream(waves) << "old waves\n";
  // The default record as CSV does not fit in 256 KiB, so the signal runs out of space and is the
  // file named in the error. The annotations must keep their old text as well, since the outputs
  // of a run are replaced together or not at all.
  const outcome o = run({"-o", signal.string(), "--annotations", waves.string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "dalvo-synth: cannot write '" + signal.string() + "': No space left on device\n");
  EXPECT_EQ(test::read_file(signal), "old signal\n");
  EXPECT_EQ(test::read_file(waves), "old waves\n");
  std::vector<std::string> left;
  // The captured streams lie in dir_, outside the small disk, so only the two old files may be
  // left. A temporary that stayed behind would also keep the disk full.
  for (const auto& entry : fs::directory_iterator(disk)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"rec.csv", "waves.csv"}));
}

}  // namespace
}  // namespace dalvo
