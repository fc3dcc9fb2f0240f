// Tests of the dalvo-ctl program: its command line, its output and exit
// status for each command, the files it writes, and one clear line for
// every failure. The peer is a scripted stand-in on real FIFOs where a fault
// must be staged, and the real service where it is available.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frames.h"
#include "run_ctl.h"
#include "scripted_peer.h"

namespace dalvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// dalvo-ctl's failures are one line, "dalvo-ctl: what failed: why".
void expect_one_error_line(const test::ctl_run& run, const std::string& says) {
  EXPECT_THAT(run.err, StartsWith("dalvo-ctl: "));
  EXPECT_THAT(run.err, HasSubstr(says));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

std::vector<std::string> with_fifos(const test::scripted_peer& peer,
                                    std::vector<std::string> args) {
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
  const test::ctl_run version = test::run_ctl({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "dalvo-ctl 0.9.0\n");
}

TEST(DalvoCtl, ABadCommandLineIsOneLineAndStatusTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"launch"},
                                               {"set", "--hr", "x"},
                                               {"generate", "-o", "a.doc"}}) {
    const test::ctl_run run = test::run_ctl(args);
    EXPECT_EQ(run.status, 2);
    expect_one_error_line(run, "(see dalvo-ctl --help)");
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
  EXPECT_EQ(test::read_file(dir / "plain"), "keep me");
}

TEST(DalvoCtl, AServiceThatNeverAnswersIsStatusFourAfterTheTimeout) {
  test::scripted_peer peer([](const message&, int) { return std::vector<std::uint8_t>{}; });
  const auto start = std::chrono::steady_clock::now();
  const test::ctl_run run = test::run_ctl(
      {"--in", peer.in_path(), "--out", peer.out_path(), "--timeout", "1.2", "version"});
  EXPECT_EQ(run.status, 4);
  expect_one_error_line(run, "no answer from the service: silent for 1.2 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(DalvoCtl, EachCommandPrintsItsResultAndExitsWithItsStatus) {
  test::scripted_peer peer(test::well_behaved);
  struct command_case {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  const command_case cases[] = {
      {{"version"}, 0, "0.9.0\n"},
      {{"set", "--hr", "72", "--lf", "0.12", "--hf", "0.3", "--ratio", "0.4"}, 0, "accepted\n"},
      {{"set", "--hr", "250"}, 1, "rejected\n"},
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
  EXPECT_THAT(run.out, StartsWith("time_s,ecg_mv\n0.00000000,0\n0.00390625,0.00100000005\n"));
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
  EXPECT_THAT(out.names(), ElementsAre("a.csv", "a.edf", "a.f32", "a.svg"));
  EXPECT_EQ(test::read_file(out / "a.f32").size(), 722u * 4);
  EXPECT_THAT(run.err, HasSubstr("dalvo-ctl: wrote " + (out / "a.edf") + "\n"));
  EXPECT_THAT(peer.received_types(), ElementsAre(MSG_GET_VERSION, MSG_SET_SIGNAL, MSG_GENERATE));
  EXPECT_EQ(peer.received()[1].data.set_signal.hrt, 80.0);
}

TEST(DalvoCtl, AFailedGenerateLeavesNoFileAndSaysWhyOnOneLine) {
  struct fault_case {
    const char* name;
    std::vector<std::uint8_t> after_generate;
    int status;
    const char* says;
  };
  auto damaged = test::signal_stream();
  damaged.back() ^= 0x01;  // MSG_DONE's checksum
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
    test::scripted_peer peer([&](const message& m, int nth) {
      if (m.type == MSG_GENERATE) return c.after_generate;
      return test::well_behaved(m, nth);
    });
    test::temp_dir out;
    const test::ctl_run run =
        test::run_ctl(with_fifos(peer, {"generate", "-o", out / "a.csv", "--plot", out / "a.png"}));
    EXPECT_EQ(run.status, c.status);
    expect_one_error_line(run, c.says);
    EXPECT_TRUE(out.names().empty());
  }
}

TEST(DalvoCtl, RejectedSettingsStopGenerateWithStatusOne) {
  test::scripted_peer peer(test::well_behaved);
  const test::ctl_run run = test::run_ctl(with_fifos(peer, {"generate", "--hr", "300"}));
  EXPECT_EQ(run.status, 1);
  expect_one_error_line(run, "the service rejected the settings");
  EXPECT_THAT(peer.received_types(), ElementsAre(MSG_GET_VERSION, MSG_SET_SIGNAL));
}

TEST(DalvoCtl, AnUnwritableOutputIsStatusSixAndLeavesNothingBehind) {
  test::scripted_peer peer(test::well_behaved);
  test::temp_dir out;
  const test::ctl_run run = test::run_ctl(
      with_fifos(peer, {"generate", "-o", out / "a.csv", "-o", out / "no/such/b.edf"}));
  EXPECT_EQ(run.status, 6);
  expect_one_error_line(run,
                        "cannot create " + (out / "no/such/b.edf") + ": No such file or directory");
  EXPECT_TRUE(out.names().empty());
}

TEST(DalvoCtl, ListenPrintsEveryFrameDecodedOneLineEachUntilInterrupted) {
  test::scripted_peer peer(test::well_behaved);
  auto damaged = test::bare_frame(MSG_OK);
  damaged[1] = 0;
  peer.leave_in_output(
      test::joined({test::startup_frame(), test::signal_stream(), damaged, {0x0a}}));
  test::temp_dir capture;
  const std::string out = capture / "out";
  // listen runs until a signal ends it; give it one once it has printed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::execl(DALVO_CTL_BIN, DALVO_CTL_BIN, "--out", peer.out_path().c_str(), "listen", nullptr);
    ::_exit(127);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto lines_so_far = [&] {
    const std::string text = test::read_file(out);
    return std::count(text.begin(), text.end(), '\n');
  };
  while (lines_so_far() < 11 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  std::istringstream lines(test::read_file(out));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line.substr(10));
  EXPECT_THAT(
      got, ElementsAre("MSG_STARTUP text=NUR-DALVO", "MSG_OK",
                       MatchesRegex("MSG_SIGNAL_DATA index=0 count=128 min=0 max=0.12.*"),
                       StartsWith("MSG_SIGNAL_DATA index=1"), StartsWith("MSG_SIGNAL_DATA index=2"),
                       StartsWith("MSG_SIGNAL_DATA index=3"), StartsWith("MSG_SIGNAL_DATA index=4"),
                       StartsWith("MSG_SIGNAL_DATA index=5 count=82"), "MSG_DONE",
                       "bad checksum: MSG_OK frame dropped", "stray byte 0x0a"));
}

}  // namespace
}  // namespace dalvo
