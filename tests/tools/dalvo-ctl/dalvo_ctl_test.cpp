// Tests of the dalvo-ctl program: its command line, its output and exit
// status for each command, the files it writes, and one clear line for
// every failure. The peer is a scripted stand-in on real FIFOs where a fault
// must be staged, and the real service where it is available.
#include <cairo.h>
#include <edflib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "ecg_strip.h"
#include "frames.h"
#include "run_ctl.h"
#include "scripted_peer.h"
#include "signal_files.h"
#include "strip_fixture.h"
#include "support/child_exit.h"
#ifdef DALVO_WITH_SERVICE
#include "support/service_fixture.h"
#endif
#if __has_include("support/small_tmpfs.h")
#include <fstream>

#include "support/small_tmpfs.h"
// Defined only where the tmpfs helper header can be found, so the full-disk test drops out of the
// build elsewhere instead of breaking it.
#define DALVO_HAVE_SMALL_TMPFS 1
#endif

namespace dalvo {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// dalvo-ctl's failures are one line, "dalvo-ctl: what failed: why".
void expect_one_error_line(const test::ctl_run& run, const std::string& says) {
  // Checks the prefix, the reason and the number of lines together. Since exactly one newline is
  // allowed, a progress line such as "wrote ..." beside the error fails too. A caller that ends
  // its text with a newline also pins the end of the message.
  EXPECT_THAT(run.err, StartsWith("dalvo-ctl: "));
  EXPECT_THAT(run.err, HasSubstr(says));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A stand-in stricter than the service: it rejects any heart rate above
// 150 bpm, so that a MSG_ERROR can answer settings dalvo-ctl lets through.
std::vector<std::uint8_t> strict_about_heart_rate(const message& m, int nth) {
  // The tests send 199, which lies inside the 10 to 200 that dalvo-ctl accepts but above the 150
  // used here, so the refusal comes from the peer and not from the command-line check.
  if (m.type == MSG_SET_SIGNAL && m.data.set_signal.hr > 150) return test::bare_frame(MSG_ERROR);
  return test::well_behaved(m, nth);
}

std::vector<std::string> with_fifos(const test::scripted_peer& peer,
                                    std::vector<std::string> args) {
  // The connection options go in front, so a test's own list can start with its command. The 3
  // seconds also appear in an expected message below ("no answer within 3 s"), so the two have to
  // change together.
  args.insert(args.begin(), {"--in", peer.in_path(), "--out", peer.out_path(), "--timeout", "3"});
  return args;
}

TEST(DalvoCtl, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const test::ctl_run help = test::run_ctl({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out,
              StartsWith("Usage: dalvo-ctl [--in PATH] [--out PATH] [--timeout SEC] COMMAND"));
  EXPECT_THAT(help.out, HasSubstr("Exit status:"));
  EXPECT_EQ(help.err, "");
  for (const char* option : {"--version", "-V"}) {
    const test::ctl_run version = test::run_ctl({option});
    EXPECT_EQ(version.status, 0) << option;
    EXPECT_EQ(version.out, "dalvo-ctl (dalvo) 0.9.0\n") << option;
  }
}

#if defined(DALVO_WITH_SERVICE) && defined(DALVO_SYNTH_BINARY)
// Compares the whole output of each program, so a version number raised in one of them alone fails
// here.
TEST(DalvoCtl, TheVersionLinesOfTheThreeProgramsAgree) {
  struct program {
    const char* path;
    const char* line;
  };
  const program programs[] = {
      {DALVO_CTL_BIN, "dalvo-ctl (dalvo) 0.9.0\n"},
      {DALVO_SYNTH_BINARY, "dalvo-synth (dalvo) 0.9.0\n"},
      {DALVO_SERVICE_BINARY, "dalvo (dalvo) 0.9.0\n"},
  };
  for (const program& p : programs) {
    for (const char* option : {"--version", "-V"}) {
      const test::ctl_run run = test::run_program(p.path, {option});
      EXPECT_EQ(run.status, 0) << p.path << " " << option;
      EXPECT_EQ(run.out, p.line) << p.path << " " << option;
    }
  }
}
#endif

TEST(DalvoCtl, ABadCommandLineIsOneLineAndStatusTwo) {
  // The first element spells out its type so that the type of the whole list can be deduced; the
  // bare braces after it give the compiler nothing to deduce from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"launch"},
                                               {"set", "--hr", "x"},
                                               {"generate", "-o", "a.doc"}}) {
    const test::ctl_run run = test::run_ctl(args);
    EXPECT_EQ(run.status, 2);
    expect_one_error_line(run, "(see dalvo-ctl --help)");
    // Standard output stays empty on a usage error, so a pipe or a redirected file doesn't receive
    // the message as data.
    EXPECT_EQ(run.out, "");
  }
}

TEST(DalvoCtl, AMissingFifoAPlainFileOrNoServiceIsStatusThreeWithThePath) {
  test::temp_dir dir;
  ::mkfifo((dir / "in").c_str(), 0600);
  ::mkfifo((dir / "out").c_str(), 0600);
  test::write_file(dir / "plain", "keep me");
  struct case_ {
    std::string in, out, says;
  };
  // The third case has both FIFOs in place but nobody at the other end. A plain blocking open for
  // writing would wait there for a reader, so this also shows that dalvo-ctl reports the absence
  // instead of hanging.
  const case_ cases[] = {
      {dir / "none", dir / "out", "cannot open " + (dir / "none") + ": No such file or directory"},
      {dir / "plain", dir / "out", "cannot use " + (dir / "plain") + ": not a FIFO"},
      {dir / "in", dir / "out",
       "cannot open " + (dir / "in") + ": no service reads it (is dalvo running?)"},
  };
  for (const case_& c : cases) {
    const test::ctl_run run = test::run_ctl({"--in", c.in, "--out", c.out, "version"});
    EXPECT_EQ(run.status, 3);
    expect_one_error_line(run, c.says);
  }
  // The plain file must keep its content: neither an open that truncates nor a frame written into
  // it may happen before the file type is checked.
  EXPECT_EQ(test::read_file(dir / "plain"), "keep me");
}

TEST(DalvoCtl, AServiceThatNeverAnswersIsStatusFourAfterTheTimeout) {
  // An empty reply means that the peer takes the request and sends nothing, so this is silence
  // from a connected service and not a missing one.
  test::scripted_peer peer([](const message&, int) { return std::vector<std::uint8_t>{}; });
  const auto start = std::chrono::steady_clock::now();
  // A dalvo-ctl that waited on regardless would be killed at the limit, and
  // its status would say so.
  const test::ctl_run run = test::run_ctl(
      {"--in", peer.in_path(), "--out", peer.out_path(), "--timeout", "1.2", "version"},
      std::chrono::seconds(30));
  EXPECT_EQ(run.status, 4) << run.err;
  expect_one_error_line(run, "no answer from the service: silent for 1.2 s");
  // Only the lower bound is checked by the clock. An upper bound close to 1.2 s would fail on a
  // loaded machine, and the 30 s limit above already catches a run that doesn't end.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200))
      << "it gave up before its time-out";
}

TEST(DalvoCtl, EachCommandPrintsItsResultAndExitsWithItsStatus) {
  // One peer serves the four runs in turn, so each run must also leave the FIFOs usable for the
  // next.
  test::scripted_peer peer(strict_about_heart_rate);
  struct command_case {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  // A rejected setting is an answer, not a failed exchange: it is printed on standard output like
  // the others and has status 1 of its own.
  const command_case cases[] = {
      {{"version"}, 0, "0.9.0\n"},
      {{"set", "--hr", "72", "--lf", "0.12", "--hf", "0.3", "--ratio", "0.4"}, 0, "accepted\n"},
      {{"set", "--hr", "199"}, 1, "rejected\n"},
      {{"abort"}, 0, "ok\n"},
  };
  for (const command_case& c : cases) {
    const test::ctl_run run = test::run_ctl(with_fifos(peer, c.args));
    EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(DalvoCtl, GenerateWithoutOutputFilesWritesTheCsvToStandardOutput) {
  test::scripted_peer peer(test::well_behaved);
  const test::ctl_run run = test::run_ctl(with_fifos(peer, {"generate"}));
  ASSERT_EQ(run.status, 0) << run.err;
  // The time step is 1/256 s = 0.00390625 s. The second sample is 0.001 held as a float, which
  // shows as 0.00100000005 when written with nine significant digits.
  EXPECT_THAT(run.out, StartsWith("time_s,ecg_mv\n0.00000000,0\n0.00390625,0.00100000005\n"));
  // One header line and 722 samples give 723 newlines.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 723);
  EXPECT_THAT(run.err, HasSubstr("dalvo-ctl: 722 samples, heart rate not measurable"));
}

TEST(DalvoCtl, GenerateWritesEveryRequestedFileAndSetsTheSettingsFirst) {
  test::scripted_peer peer(test::well_behaved);
  test::temp_dir out;
  const test::ctl_run run = test::run_ctl(
      with_fifos(peer, {"generate", "--hr", "80", "-o", out / "a.csv", "-o", out / "a.edf", "-o",
                        out / "a.f32", "--plot", out / "a.svg"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // The list is exact, so a temporary file left beside the four outputs would fail the test.
  EXPECT_THAT(out.names(), ElementsAre("a.csv", "a.edf", "a.f32", "a.svg"));
  // The .f32 file is bare samples of four bytes each, without a header: 722 * 4 = 2888 bytes.
  EXPECT_EQ(test::read_file(out / "a.f32").size(), 722u * 4);
  EXPECT_THAT(run.err, HasSubstr("dalvo-ctl: wrote " + (out / "a.edf") + "\n"));
  // The order matters: the version probe comes first, and the settings must reach the service
  // before the request that is to use them.
  EXPECT_THAT(peer.received_types(), ElementsAre(MSG_GET_VERSION, MSG_SET_SIGNAL, MSG_GENERATE));
  // Index 1 is the MSG_SET_SIGNAL from the list just checked; the data of the other two messages
  // would mean nothing here.
  EXPECT_EQ(peer.received()[1].data.set_signal.hr, 80.0);
}

TEST(DalvoCtl, AFailedGenerateLeavesNoFileAndSaysWhyOnOneLine) {
  struct fault_case {
    const char* name;
    std::vector<std::uint8_t> after_generate;
    int status;
    const char* says;
  };
  // Starts from a complete, valid stream and flips one bit in its last byte, so the fault shows
  // only after all the samples have arrived. Samples already received must still not become a
  // file.
  auto damaged = test::signal_stream();
  damaged.back() ^= 0x01;  // MSG_DONE's checksum
  // Status 5 stands for a wrong answer and status 4 for silence. In the short stream MSG_DONE
  // follows chunk 0 directly, hence "1 of 6". In the third case MSG_DONE arrives where MSG_OK is
  // due. In the last, MSG_OK is followed by nothing, so the wait for chunk 0 runs out.
  const fault_case cases[] = {
      {"bad checksum", damaged, 5, "end of signal: bad checksum in a MSG_DONE frame"},
      {"short stream",
       test::joined({test::bare_frame(MSG_OK), test::chunk_frame(0), test::bare_frame(MSG_DONE)}),
       5, "short stream: MSG_DONE after 1 of 6 chunks"},
      {"unexpected frame", test::bare_frame(MSG_DONE), 5,
       "answer to MSG_GENERATE: unexpected MSG_DONE"},
      {"no signal", test::bare_frame(MSG_OK), 4, "signal chunk 0: no answer within 3 s"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the answer to MSG_GENERATE is replaced. The probe before it is answered normally, so
    // the run gets as far as the stage under test.
    test::scripted_peer peer([&](const message& m, int nth) {
      if (m.type == MSG_GENERATE) return c.after_generate;
      return test::well_behaved(m, nth);
    });
    test::temp_dir out;
    const test::ctl_run run =
        test::run_ctl(with_fifos(peer, {"generate", "-o", out / "a.csv", "--plot", out / "a.png"}));
    EXPECT_EQ(run.status, c.status);
    expect_one_error_line(run, c.says);
    // Both a data file and a plot were requested, and neither may exist after the failure, not
    // even empty or under a temporary name.
    EXPECT_TRUE(out.names().empty());
  }
}

TEST(DalvoCtl, RejectedSettingsStopGenerateWithStatusOneAndALineNamingThem) {
  test::scripted_peer peer(strict_about_heart_rate);
  const test::ctl_run run = test::run_ctl(with_fifos(peer, {"generate", "--hr", "199"}));
  EXPECT_EQ(run.status, 1);
  // The values that were filled in are marked, because the rejection may concern a setting the
  // user didn't type.
  expect_one_error_line(run,
                        "answer to MSG_SET_SIGNAL: the service rejected the settings (MSG_ERROR): "
                        "hr 199, lf 0.1 (start-up value), hf 0.25 (start-up value), ratio 0.5 "
                        "(start-up value)\n");
  // No MSG_GENERATE follows the refusal; otherwise the service would synthesise a signal with
  // settings other than those asked for.
  EXPECT_THAT(peer.received_types(), ElementsAre(MSG_GET_VERSION, MSG_SET_SIGNAL));
  EXPECT_EQ(run.out, "");
}

TEST(DalvoCtl, ARejectedSetSaysSoOnStandardErrorToo) {
  test::scripted_peer peer(strict_about_heart_rate);
  const test::ctl_run run = test::run_ctl(with_fifos(peer, {"set", "--hr", "199", "--lf", "0.3"}));
  EXPECT_EQ(run.status, 1);
  // The bare word goes to standard output for scripts, and the reason with the values sent goes to
  // standard error for people, so both streams are checked.
  EXPECT_EQ(run.out, "rejected\n");
  expect_one_error_line(run,
                        "the service rejected the settings (MSG_ERROR): hr 199, lf 0.3, hf 0.25 "
                        "(start-up value), ratio 0.5 (start-up value)\n");
}

TEST(DalvoCtl, ASettingOutOfRangeIsRefusedBeforeAnyFifoIsOpened) {
  // No FIFO exists at these paths: a dalvo-ctl that opened one would say so
  // with status 3.
  test::temp_dir dir;
  // The valid --ratio comes first and the bad --hr second, and both commands that take settings
  // are tried. Status 2 instead of 3 is the proof that the range check ran before any open.
  for (const char* command : {"set", "generate"}) {
    const test::ctl_run run = test::run_ctl(
        {"--in", dir / "in", "--out", dir / "out", command, "--ratio", "0.5", "--hr", "250"});
    EXPECT_EQ(run.status, 2) << command;
    expect_one_error_line(run,
                          "dalvo-ctl: --hr 250 is out of range: the service accepts 10 to "
                          "200 bpm (see dalvo-ctl --help)\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(DalvoCtl, SetNamesTheSettingsItSentTheOnesNotGivenAsStartUpValues) {
  test::scripted_peer peer(test::well_behaved);
  // The first run sets 72 only so that the second has something to overwrite.
  ASSERT_EQ(test::run_ctl(with_fifos(peer, {"set", "--hr", "72"})).status, 0);
  const test::ctl_run run = test::run_ctl(with_fifos(peer, {"set", "--ratio", "0.4"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "accepted\n");
  EXPECT_EQ(run.err,
            "dalvo-ctl: sent hr 60 (start-up value), lf 0.1 (start-up value), hf 0.25 (start-up "
            "value), ratio 0.4\n");
  std::vector<message_set_signal> sets;  // the probes before them aside
  for (const message& m : peer.received())
    if (m.type == MSG_SET_SIGNAL) sets.push_back(m.data.set_signal);
  // Fatal, because the lines below index the second element.
  ASSERT_EQ(sets.size(), 2u);
  // MSG_SET_SIGNAL carries all four settings, so a set that names only the ratio sends 60 for the
  // heart rate and replaces the earlier 72. The start-up values named on standard error tell the
  // user about this.
  EXPECT_EQ(sets[1].hr, 60.0) << "the second set puts the heart rate back";
  EXPECT_EQ(sets[1].ratio, 0.4);
}

TEST(DalvoCtl, WithPlotsOrFilesStandardOutputStaysEmptyUnlessDashAsksForTheCsv) {
  test::scripted_peer peer(test::well_behaved);
  struct output_case {
    std::vector<std::string> outputs;
    std::vector<std::string> files;  // what the directory holds afterwards
    bool csv_on_stdout;
  };
  // The names in each case are listed in the order the directory listing is expected to return
  // them, because the two vectors are compared element by element.
  const output_case cases[] = {
      {{"--plot", "a.png"}, {"a.png"}, false},
      {{"--plot", "a.png", "--plot", "b.svg"}, {"a.png", "b.svg"}, false},
      {{"-o", "a.f32", "--plot", "b.pdf"}, {"a.f32", "b.pdf"}, false},
      {{"--plot", "a.svg", "-o", "-"}, {"a.svg"}, true},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.outputs.back());
    test::temp_dir out;
    std::vector<std::string> args{"generate"};
    // Whatever starts with a dash is an option or the lone dash for standard output and passes
    // unchanged; the rest are file names and move into the temporary directory. So "--plot" stays
    // as it is, and "a.png" becomes a path below out.
    for (const std::string& a : c.outputs)
      args.push_back(a.front() == '-' || a == "-" ? a : out / a);
    const test::ctl_run run = test::run_ctl(with_fifos(peer, args));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(out.names(), c.files);
    if (c.csv_on_stdout) {
      EXPECT_THAT(run.out, StartsWith("time_s,ecg_mv\n0.00000000,0\n"));
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 723);
    } else {
      EXPECT_EQ(run.out, "");
    }
    for (const std::string& f : c.files)
      EXPECT_THAT(run.err, HasSubstr("dalvo-ctl: wrote " + (out / f) + "\n"));
    // The dash isn't a file, so it gets no "wrote" line even when the CSV did go to standard
    // output.
    EXPECT_THAT(run.err, Not(HasSubstr("wrote -")));
  }
}

TEST(DalvoCtl, AStandardOutputThatCannotBeWrittenIsStatusSixWithTheReason) {
  test::scripted_peer peer(test::well_behaved);
  // The last two commands need no service, so they run without the FIFO options. The four cover a
  // short answer, the long CSV, the help text and the version line.
  const std::vector<std::vector<std::string>> commands = {
      with_fifos(peer, {"version"}), with_fifos(peer, {"generate"}), {"--help"}, {"-V"}};
  for (const std::vector<std::string>& args : commands) {
    // On Linux /dev/full accepts the open and fails each write with ENOSPC. With buffered output
    // such an error may surface only when the buffer is flushed, so a short text like the version
    // line tests the check at the end.
    const test::ctl_run run =
        test::run_program(DALVO_CTL_BIN, args, std::chrono::seconds(60), {}, "/dev/full");
    EXPECT_EQ(run.status, 6) << args.back();
    EXPECT_THAT(run.err, HasSubstr("dalvo-ctl: cannot write standard output: " +
                                   std::string(std::strerror(ENOSPC)) + "\n"))
        << args.back();
  }
}

TEST(DalvoCtl, AnUnwritableOutputIsStatusSixAndLeavesNothingBehind) {
  test::scripted_peer peer(test::well_behaved);
  test::temp_dir out;
  // The first output could be written and the second can't, because its directory doesn't exist.
  // The run has to count as failed as a whole, so a.csv must not remain either.
  const test::ctl_run run = test::run_ctl(
      with_fifos(peer, {"generate", "-o", out / "a.csv", "-o", out / "no/such/b.edf"}));
  EXPECT_EQ(run.status, 6);
  expect_one_error_line(run,
                        "cannot create " + (out / "no/such/b.edf") + ": No such file or directory");
  EXPECT_TRUE(out.names().empty());
}

TEST(DalvoCtl, NameDotHeaWritesTheStripAsAWfdbRecord) {
  test::scripted_peer peer(test::well_behaved);
  test::temp_dir out;
  const test::ctl_run run = test::run_ctl(with_fifos(peer, {"generate", "-o", out / "strip.hea"}));
  ASSERT_EQ(run.status, 0) << run.err;
  // One name on the command line yields two files: the header and the samples it refers to, both
  // named after the record.
  EXPECT_THAT(out.names(), ElementsAre("strip.dat", "strip.hea"));
  // Format 16 stores each sample in two bytes: 722 * 2 = 1444 bytes.
  EXPECT_EQ(test::read_file(out / "strip.dat").size(), 722u * 2);
  // The header's first line gives the record name, one signal, 256 samples per second and 722
  // samples; the second names the file with the samples and its format.
  EXPECT_THAT(test::read_file(out / "strip.hea"), StartsWith("strip 1 256 722\nstrip.dat 16 "));
  EXPECT_THAT(run.err, HasSubstr("dalvo-ctl: wrote " + (out / "strip.hea") + "\n"));
}

#ifdef DALVO_HAVE_SMALL_TMPFS
TEST(DalvoCtl, AFullDiskIsStatusSixAndLeavesNothingBehindInEveryFormat) {
  for (const char* name : {"x.edf", "x.csv", "x.f32", "x.hea"}) {
    SCOPED_TRACE(name);
    test::scripted_peer peer(test::well_behaved);
    test::temp_dir out;
    const test::small_tmpfs disk(out.path().string(), 64 * 1024);
    // Mounting may not be possible where the tests run. The test is then skipped with the reason,
    // since without the small disk it couldn't run out of space.
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    {
      // The inner block closes the filler before dalvo-ctl starts, so buffered data isn't still
      // waiting to be written while the run is under way.
      std::ofstream filler(out / "filler", std::ios::binary);
      const std::string block(4096, 'f');
      // The write is the loop's condition, so the body is empty. The loop ends when the stream
      // goes bad, after at most about 16 blocks of 4 KiB on a disk of 64 KiB.
      while (filler.write(block.data(), block.size())) {
      }
    }
    const test::ctl_run run = test::run_ctl(with_fifos(peer, {"generate", "-o", out / name}));
    EXPECT_EQ(run.status, 6);
    // The path is cut after "x." because the .hea output writes a .dat file as well, and either of
    // the two may be the one that fails.
    expect_one_error_line(run, "cannot write " + (out / "x."));
    EXPECT_THAT(run.err, Not(HasSubstr("wrote")));
    // The filler must survive and nothing may join it, so a partly written output has to be
    // removed again.
    EXPECT_THAT(out.names(), ElementsAre("filler"));
  }
}
#endif

// A dalvo-ctl that runs until a signal ends it (listen), its standard
// output in a file; killed at the end of the test whatever happened.
class background_ctl {
 public:
  // Forks and, in the child, points standard output and standard error at the two files before
  // execv, so the listener's text can be read while it runs. If execv fails, _exit ends the child
  // at once; returning would let a second copy of the test program run on.
  explicit background_ctl(const std::vector<std::string>& args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(err, 2);
      std::vector<std::string> text{DALVO_CTL_BIN};
      text.insert(text.end(), args.begin(), args.end());
      // execv wants an array of writable char pointers that ends with a null. The pointers refer
      // into `text`, which must not change after they are taken, or they could dangle.
      std::vector<char*> argv;
      for (std::string& a : text) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(DALVO_CTL_BIN, argv.data());
      ::_exit(127);
    }
  }
  // A copy would make two objects kill and reap the same child, the second possibly hitting an
  // unrelated process that got the same number.
  background_ctl(const background_ctl&) = delete;
  background_ctl& operator=(const background_ctl&) = delete;
  ~background_ctl() {
    // The check matters twice: pid_ is -1 after a failed fork and after stop(), and kill with -1
    // would signal each process the user is allowed to signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The lines printed so far, without their time stamps.
  std::vector<std::string> lines() const {
    // Reads the file afresh on each call, since the listener keeps appending to it. The first ten
    // characters of a longer line are dropped; a line of ten or fewer is kept whole, as substr
    // would throw for a start beyond the end.
    std::istringstream text(test::read_file(out_));
    std::vector<std::string> got;
    for (std::string line; std::getline(text, line);)
      got.push_back(line.size() > 10 ? line.substr(10) : line);
    return got;
  }
  bool wait_for_lines(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    // The text handed to the predicate is ignored: counting goes through lines(), so the wait and
    // the later comparison agree on what a line is.
    return test::wait_for_file_text(
        out_, [&](const std::string&) { return lines().size() >= n; }, limit);
  }
  // Waits until standard error holds `text`.
  bool wait_for_error_text(const std::string& text,
                           std::chrono::seconds limit = std::chrono::seconds(20)) const {
    return test::wait_for_file_text(
        err_, [&](const std::string& got) { return got.find(text) != std::string::npos; }, limit);
  }
  std::string error_text() const { return test::read_file(err_); }
  // Sends `sig` and returns how the program ended.
  int stop(int sig) {
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The child has been reaped, so the destructor must not touch its number again.
    pid_ = -1;
    // This is the raw value from waitpid. Callers need WIFEXITED and WEXITSTATUS to tell a regular
    // exit from an end by the signal itself.
    return status;
  }

 private:
  // Must stay ahead of out_ and err_, because members are initialised in the order of their
  // declaration and both paths are built from it. It is also destroyed after the destructor's
  // body, when the child that writes into it has ended.
  test::temp_dir dir_;
  std::string out_ = dir_ / "stdout";
  std::string err_ = dir_ / "stderr";
  pid_t pid_ = -1;
};

TEST(DalvoCtl, ListenPrintsEveryFrameDecodedOneLineEachUntilInterrupted) {
  test::scripted_peer peer(test::well_behaved);
  auto damaged = test::bare_frame(MSG_OK);
  // The second byte of a bare frame is its checksum, so this leaves a recognisable MSG_OK that
  // must be reported as damaged and not as received.
  damaged[1] = 0;
  // The bytes wait in the FIFO before the listener starts. A lone 0x0a follows the damaged frame,
  // to show that the decoder finds its place again after an error.
  peer.leave_in_output(
      test::joined({test::startup_frame(), test::signal_stream(), damaged, {0x0a}}));
  background_ctl listen({"--out", peer.out_path(), "listen"});
  // Eleven lines: the start-up message, MSG_OK, six signal chunks, MSG_DONE, the dropped frame and
  // the stray byte. This is a non-fatal check, so if some are missing the comparison below still
  // shows which ones came.
  EXPECT_TRUE(listen.wait_for_lines(11));
  const int status = listen.stop(SIGINT);
  // Exit status 0 after SIGINT means that the program handled the signal; the default action would
  // make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by the signal: " << status;
  // The six chunks add up to the whole strip: five with 128 samples and a last one with 82 make
  // 722.
  EXPECT_THAT(
      listen.lines(),
      ElementsAre("MSG_STARTUP text=NUR-DALVO", "MSG_OK",
                  MatchesRegex("MSG_SIGNAL_DATA index=0 count=128 min=0 max=0.12.*"),
                  StartsWith("MSG_SIGNAL_DATA index=1"), StartsWith("MSG_SIGNAL_DATA index=2"),
                  StartsWith("MSG_SIGNAL_DATA index=3"), StartsWith("MSG_SIGNAL_DATA index=4"),
                  StartsWith("MSG_SIGNAL_DATA index=5 count=82"), "MSG_DONE",
                  "bad checksum: MSG_OK frame dropped", "stray byte 0x0a"));
}

TEST(DalvoCtl, ListenHoldsTheFifosSaysSoAndOtherRunsWaitForItWithinTheirTimeout) {
  test::scripted_peer peer(test::well_behaved);
  // Held by pointer so that the listener can be destroyed in the middle of the test, before the
  // final run.
  auto listen = std::make_unique<background_ctl>(
      std::vector<std::string>{"--out", peer.out_path(), "listen"});
  // Waiting for this line settles the order. Without it the version run could take the lock first
  // and succeed, and the test would depend on which process started faster.
  ASSERT_TRUE(
      listen->wait_for_error_text("dalvo-ctl: listening on " + peer.out_path() +
                                  "; other dalvo-ctl runs on it wait until this one is stopped\n"))
      << listen->error_text();
  // Spells out its options instead of using with_fifos, because it needs a time-out of 0.5 s,
  // which also appears in the expected message.
  const test::ctl_run blocked = test::run_ctl(
      {"--in", peer.in_path(), "--out", peer.out_path(), "--timeout", "0.5", "version"});
  EXPECT_EQ(blocked.status, 4);
  expect_one_error_line(blocked, "dalvo-ctl: cannot lock " + peer.out_path() +
                                     ": another dalvo-ctl kept it for 0.5 s (a listen holds it "
                                     "until it is stopped)\n");
  EXPECT_EQ(blocked.out, "");
  listen->stop(SIGINT);
  listen.reset();
  // The same command that was blocked now succeeds, so stopping the listener was enough to free
  // the FIFO, with no cleaning up by hand.
  const test::ctl_run after = test::run_ctl(with_fifos(peer, {"version"}));
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "0.9.0\n");
  // Probes only (one more after a silent second on a loaded machine).
  EXPECT_THAT(peer.received_types(), AllOf(Not(IsEmpty()), Each(MSG_GET_VERSION)));
}

#ifdef DALVO_WITH_SERVICE
// --- against the real service ---------------------------------------------

// The real dalvo on fresh FIFOs, with a pseudo-terminal as its keyboard; the
// controller is dalvo-ctl.
class RealService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests start only once the log shows that the service has opened its input. Before that
    // dalvo-ctl would find no reader and end with status 3.
    ASSERT_TRUE(service.wait_for_log("call io_open_read - done\n")) << service.log();
  }
  std::vector<std::string> ctl_args(std::vector<std::string> args) const {
    // Generous: the sanitizer builds synthesise far slower than release.
    args.insert(args.begin(), {"--in", service.in_fifo().string(), "--out",
                               service.out_fifo().string(), "--timeout", "60"});
    return args;
  }
  test::ctl_run ctl(std::vector<std::string> args) const {
    // The 120 s limit is twice dalvo-ctl's own time-out of 60 s, so a silent service leads to
    // dalvo-ctl's error line and status and not to a killed process without a reason.
    return test::run_ctl(ctl_args(std::move(args)), std::chrono::seconds(120));
  }

  // Static because it runs in the initialiser of `service`, while the fixture object is still
  // being built.
  static test::service_options without_controller() {
    test::service_options options;
    options.connect = false;  // dalvo-ctl is the controller
    return options;
  }
  test::service_fixture service{without_controller()};
};

std::string f32_of(const ecg_strip& strip) {
  std::string bytes;
  // Copies the bytes of each float in the order the host stores them, so the comparison with a
  // file is exact to the bit. Comparing as numbers would take 0 and -0 as equal and a NaN as
  // different from itself.
  for (float f : strip.samples) bytes.append(reinterpret_cast<const char*>(&f), 4);
  return bytes;
}

TEST_F(RealService, EachCommandPrintsTheServicesAnswerFromTheVeryStart) {
  // Sent at once, the first probe falls into the service's start-up drain;
  // dalvo-ctl asks again and gets its answer.
  const test::ctl_run version = ctl({"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "0.9.0\n");
  struct command_case {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  // The refused heart rate of 5 stands in the middle on purpose: abort and version after it show
  // that the service still answers normally.
  const command_case cases[] = {
      {{"set", "--hr", "72", "--lf", "0.12", "--hf", "0.3", "--ratio", "0.4"}, 0, "accepted\n"},
      {{"set", "--hr", "5"}, 2, ""},  // refused by dalvo-ctl: the service never sees it
      {{"abort"}, 0, "ok\n"},
      {{"version"}, 0, "0.9.0\n"},
  };
  for (const command_case& c : cases) {
    const test::ctl_run run = ctl(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.args[0];
  }
}

TEST_F(RealService, GenerateWritesTheSynthesisedSamplesBitForBitInEveryFormat) {
  test::temp_dir out;
  struct generate_case {
    std::vector<std::string> settings;
    const char* reference;
    const char* sent;  // the summary's first line
  };
  // The first case gives no settings, so it relies on the service still having its start-up
  // values, for which ecg_60bpm is the reference. The second changes all four and must run after
  // it, since the settings stay in the service.
  const generate_case cases[] = {
      {{}, "ecg_60bpm", ""},
      {{"--hr", "120", "--lf", "0.1", "--hf", "1", "--ratio", "0.3"},
       "ecg_120bpm",
       "dalvo-ctl: sent hr 120, lf 0.1, hf 1, ratio 0.3\n"},
  };
  for (const generate_case& c : cases) {
    SCOPED_TRACE(c.reference);
    std::vector<std::string> args{"generate"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    // The four outputs share this path and differ only in their extension, and all of them come
    // from a single generate run.
    const std::string base = out / c.reference;
    for (const char* ext : {".csv", ".f32", ".edf"}) args.insert(args.end(), {"-o", base + ext});
    args.insert(args.end(), {"--plot", base + ".png"});
    const test::ctl_run run = ctl(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const ecg_strip expected = test::load_strip(c.reference);
    EXPECT_EQ(test::read_file(base + ".f32"), f32_of(expected));
    EXPECT_EQ(test::read_file(base + ".csv"), csv_text(expected));
    EXPECT_THAT(run.err, StartsWith(c.sent));
    // The first line, about the settings, is cut off by its length, and the rest has to match in
    // full: the summary and then four "wrote" lines, for the three data files and the plot.
    EXPECT_THAT(
        run.err.substr(std::strlen(c.sent)),
        MatchesRegex("dalvo-ctl: 722 samples, heart rate [0-9.]+ bpm measured from [0-9] R peaks\n"
                     "(dalvo-ctl: wrote [^\n]*\n){4}"));
  }
  // The EDF file as a reader sees it, and the PNG decoded.
  const ecg_strip expected = test::load_strip("ecg_60bpm");
  edf_hdr_struct header{};
  ASSERT_EQ(edfopen_file_readonly((out / "ecg_60bpm.edf").c_str(), &header,
                                  EDFLIB_DO_NOT_READ_ANNOTATIONS),
            0);
  // EDF stores whole data records, so the file holds 736 samples although the strip has 722: the
  // last 14 are padding. Only the first 722 are read and compared below.
  EXPECT_EQ(header.signalparam[0].smp_in_file, 736);
  std::vector<double> mv(722);
  ASSERT_EQ(edfread_physical_samples(header.handle, 0, 722, mv.data()), 722);
  edfclose_file(header.handle);
  // EDF holds 16-bit integers, here over a span of 1.6 mV, so one step is 1.6 / 65535, about
  // 0.0000244 mV. Rounding can miss by half a step, about 0.0000122 mV; the 1e-12 on top allows
  // for floating-point error in the conversion.
  for (std::size_t k = 0; k < 722; ++k)
    ASSERT_NEAR(mv[k], expected.samples[k], 1.6 / 65535 / 2 + 1e-12) << k;
  cairo_surface_t* png = cairo_image_surface_create_from_png((out / "ecg_60bpm.png").c_str());
  // Cairo doesn't return null for a file it can't read but a surface in an error state, so the
  // status tells whether the PNG was decoded.
  EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 960);
  EXPECT_EQ(cairo_image_surface_get_height(png), 460);
  cairo_surface_destroy(png);
}

TEST_F(RealService, AControllerAfterOneThatLeftASignalUnreadStillGetsItsOwn) {
  // This run gets an answer and so shows that the service is past its start-up drain. The frame
  // written by hand below is sent once, without the retry dalvo-ctl has, and would be lost in that
  // drain.
  ASSERT_EQ(ctl({"version"}).status, 0);
  // A controller that asked for a signal and went away without reading it.
  {
    // With O_NONBLOCK the open fails at once if the service isn't reading, where a blocking open
    // would hang the test.
    const int fd = ::open(service.in_fifo().c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // A complete frame without data: the message type and its checksum byte.
    const std::uint8_t generate[] = {MSG_GENERATE, 0xF7};
    ASSERT_EQ(::write(fd, generate, 2), 2);
    ::close(fd);
  }
  // Waits until the service has sent the whole signal, so that the next controller meets all the
  // abandoned frames and not a stream still being written.
  ASSERT_TRUE(service.wait_for_log("DEBUG: Send MSG_DONE\n", std::chrono::seconds(60)));
  test::temp_dir out;
  const test::ctl_run run = ctl({"generate", "-o", out / "a.f32"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::read_file(out / "a.f32"), f32_of(test::load_strip("ecg_60bpm")));
}

TEST_F(RealService, ConcurrentRunsOnTheSameFifosQueueAndEachGetsItsOwnSignal) {
  // Runs at the two reference settings, all started at once: each must get
  // the samples of its own settings, which it would not if another run's
  // MSG_SET_SIGNAL slipped between its own and its MSG_GENERATE, or if it
  // read another run's answers.
  struct kind {
    std::vector<std::string> settings;
    const char* reference;
  };
  const kind kinds[] = {
      {{"--hr", "60"}, "ecg_60bpm"},
      {{"--hr", "120", "--lf", "0.1", "--hf", "1", "--ratio", "0.3"}, "ecg_120bpm"},
  };
  // The two kinds alternate, so four runs of each compete and neighbours in the start order want
  // different signals.
  constexpr int runs = 8;
  test::temp_dir out;
  // Sized in advance: each thread writes only its own element and the vector doesn't grow, so no
  // lock is needed.
  std::vector<test::ctl_run> results(runs);
  {
    // The jthreads join when this vector is destroyed at the end of the block, so the results are
    // complete before the loop below reads them.
    std::vector<std::jthread> controllers;
    for (int i = 0; i < runs; ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      controllers.emplace_back([&, i] {
        std::vector<std::string> args{"generate"};
        const kind& k = kinds[i % 2];
        args.insert(args.end(), k.settings.begin(), k.settings.end());
        args.insert(args.end(), {"-o", out / (std::to_string(i) + ".f32")});
        results[i] = ctl(args);
      });
    }
  }
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(results[i].status, 0) << results[i].err;
    // The two references differ, so a run that got the signal of a neighbour with the other
    // settings fails here even though its status is 0.
    EXPECT_EQ(test::read_file(out / (std::to_string(i) + ".f32")),
              f32_of(test::load_strip(kinds[i % 2].reference)));
  }
}

TEST_F(RealService, ListenShowsTheAnnouncementAndTheOperatorsKeys) {
  background_ctl listen(ctl_args({"listen"}));
  // The announcement made at start-up waits in the FIFO.
  ASSERT_TRUE(listen.wait_for_lines(1)) << service.log();
  // The key r makes the service announce itself again, and a makes it send MSG_ABORT; these are
  // the second and third lines expected at the end.
  ASSERT_TRUE(service.press("r"));
  ASSERT_TRUE(service.press("a"));
  // Both messages must have been printed before the stop, since the signal could otherwise end the
  // listener with one still unread.
  ASSERT_TRUE(listen.wait_for_lines(3));
  const int status = listen.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by the signal: " << status;
  EXPECT_THAT(listen.lines(),
              ElementsAre("MSG_STARTUP text=NUR-DALVO", "MSG_STARTUP text=NUR-DALVO", "MSG_ABORT"));
}

TEST_F(RealService, AServiceThatIsStoppedIsReportedByTheNextCommand) {
  // A successful run first, so that the failure at the end can only come from stopping the
  // service.
  ASSERT_EQ(ctl({"version"}).status, 0);
  service.signal(SIGTERM);
  // Waiting for the exit matters: until the process is gone its end of the FIFO may still be open,
  // and the next command could connect and then time out with status 4 instead of 3.
  ASSERT_EQ(service.wait_exit(), 0);
  const test::ctl_run run = ctl({"version"});
  EXPECT_EQ(run.status, 3);
  expect_one_error_line(run, "no service reads it (is dalvo running?)");
}
#endif  // DALVO_WITH_SERVICE
}  // namespace
}  // namespace dalvo
