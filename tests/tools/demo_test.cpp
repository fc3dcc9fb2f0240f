// Tests of tools/demo.sh, the README's first command: run from a clean
// directory it leaves the CSV, EDF and PNG files in ./demo-out/ and no
// service process or FIFO behind, also when a step fails or it is
// interrupted as by Ctrl-C.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/child_exit.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One run of the demo in its own process group (so that a "Ctrl-C" reaches
// it and all its children, as a terminal's would), in a fresh directory.
class demo_run {
 public:
  // `prepare` may lay things into the working directory before the start.
  explicit demo_run(const std::function<void(const fs::path&)>& prepare = {}) {
    if (prepare) prepare(work_.path());
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // Its own process group is out of reach of whoever kills the test (a
      // ctest time-out): a test that dies sends the demo SIGTERM, its
      // orderly stop, so that it still removes its service and FIFOs.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != test) ::_exit(125);
      // As from a terminal: whoever started the test may have left SIGINT
      // ignored, and a shell started so can neither trap nor receive it.
      ::signal(SIGINT, SIG_DFL);
      if (::chdir(work_.path().c_str()) != 0) ::_exit(126);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open((capture_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((capture_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execlp("bash", "bash", DALVO_SOURCE_DIR "/tools/demo.sh", nullptr);
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    exit_.emplace(pid_);
  }
  demo_run(const demo_run&) = delete;
  demo_run& operator=(const demo_run&) = delete;
  ~demo_run() {
    if (!exit_->ended()) {
      ::kill(-pid_, SIGKILL);
      exit_->wait_for(std::chrono::hours(1));
    }
  }

  const test::temp_dir& work() const { return work_; }
  std::string out() const { return test::read_file(capture_ / "stdout"); }
  std::string err() const { return test::read_file(capture_ / "stderr"); }

  bool wait_for_output(const std::string& needle, std::chrono::seconds limit) {
    return test::wait_for_file_text(
        capture_ / "stdout",
        [&](const std::string& text) { return text.find(needle) != std::string::npos; }, limit,
        &*exit_);
  }
  void interrupt() { ::kill(-pid_, SIGINT); }
  // The exit status; the demo is killed if it runs past `limit`.
  int wait(std::chrono::seconds limit = std::chrono::seconds(180)) {
    if (const std::optional<int> status = exit_->wait_for(limit)) return *status;
    ::kill(-pid_, SIGKILL);
    ADD_FAILURE() << "the demo still ran after " << limit.count() << " s";
    return exit_->wait_for(std::chrono::hours(1)).value_or(-1);
  }

  // The service's pid and FIFO directory, as the demo reports them.
  std::optional<std::pair<pid_t, std::string>> service() const {
    std::smatch m;
    const std::string text = out();
    if (!std::regex_search(text, m, std::regex("dalvo started: pid ([0-9]+), FIFOs in (\\S+) ")))
      return std::nullopt;
    return std::make_pair(static_cast<pid_t>(std::stol(m[1])), m[2].str());
  }

 private:
  test::temp_dir work_;
  test::temp_dir capture_;
  pid_t pid_ = -1;
  std::optional<test::child_exit> exit_;
};

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

void expect_service_gone(const demo_run& demo) {
  const auto service = demo.service();
  ASSERT_TRUE(service.has_value()) << demo.out();
  EXPECT_FALSE(process_exists(service->first)) << "dalvo pid " << service->first << " left running";
  EXPECT_FALSE(fs::exists(service->second)) << "FIFO directory left: " << service->second;
}

TEST(Demo, FromACleanDirectoryWritesEveryFileReportsBothRatesAndLeavesNothingRunning) {
  demo_run demo;
  ASSERT_EQ(demo.wait(), 0) << demo.out() << demo.err();
  const fs::path out = demo.work().path() / "demo-out";
  for (const char* name : {"ecg-default.csv", "ecg-default.edf", "ecg-default.png",
                           "ecg-120bpm.csv", "ecg-120bpm.edf", "ecg-120bpm.png", "dalvo.log"}) {
    EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
    EXPECT_GT(fs::file_size(out / name), 0u) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 7)
      << "no temporaries or strays in demo-out";
  EXPECT_THAT(demo.out(), HasSubstr("service version: 0.9.0")) << demo.err();
  std::smatch m;
  const std::string text = demo.out();
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex("ecg-default: heart rate measured ([0-9.]+) bpm[^\\n]*\\n  ecg-120bpm: heart rate "
                 "measured ([0-9.]+) bpm")))
      << text;
  EXPECT_NEAR(std::stod(m[1]), 60.0, 4.0);
  EXPECT_NEAR(std::stod(m[2]), 120.0, 8.0);
  EXPECT_THAT(demo.out(), HasSubstr("open the plots: " + (out / "ecg-default.png").string()));
  expect_service_gone(demo);
}

TEST(Demo, AFailedStepStopsTheServiceAndRemovesTheFifos) {
  // A directory where the second EDF file must go: its rename fails.
  demo_run demo(
      [](const fs::path& work) { fs::create_directories(work / "demo-out/ecg-120bpm.edf"); });
  EXPECT_NE(demo.wait(), 0);
  EXPECT_THAT(demo.err(), HasSubstr("dalvo-ctl: cannot write"));
  EXPECT_THAT(demo.err(), HasSubstr("demo: stopped early"));
  EXPECT_TRUE(fs::is_regular_file(demo.work().path() / "demo-out/ecg-default.png"));
  EXPECT_FALSE(fs::exists(demo.work().path() / "demo-out/ecg-120bpm.csv")) << "all or nothing";
  expect_service_gone(demo);
}

TEST(Demo, CtrlCStopsTheServiceAndRemovesTheFifos) {
  demo_run demo;
  ASSERT_TRUE(demo.wait_for_output("dalvo started", std::chrono::seconds(120))) << demo.err();
  demo.interrupt();
  EXPECT_EQ(demo.wait(), 130) << demo.out() << demo.err();
  expect_service_gone(demo);
}

// The README's quick start puts the release build on PATH; the sections
// after it call dalvo, dalvo-ctl and dalvo-synth by bare name.
TEST(Readme, TheQuickStartsPathFindsEveryProgramTheLaterSectionsCallByName) {
  const std::string readme = test::read_file(DALVO_SOURCE_DIR "/README.md");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(readme, m, std::regex("\nexport PATH=\"([^\"]*)\"\n")));
  std::vector<fs::path> dirs;
  std::stringstream entries(m[1].str());
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (entry == "$PATH") continue;
    ASSERT_EQ(entry.rfind("$PWD/", 0), 0u) << entry;
    dirs.push_back(fs::path(DALVO_SOURCE_DIR) / entry.substr(5));
  }
  for (const char* program : {"dalvo", "dalvo-ctl", "dalvo-synth"}) {
    const auto found = std::count_if(dirs.begin(), dirs.end(), [&](const fs::path& d) {
      return ::access((d / program).c_str(), X_OK) == 0;
    });
    EXPECT_EQ(found, 1) << program;
    EXPECT_THAT(readme, HasSubstr("\n" + std::string(program) + " ")) << "called by bare name";
  }
}

// tools/lib/bootstrap.sh, sourced from a copy in a scratch tree: whether a
// preset must be configured again, and which sanitizer runtime goes with
// the installed clang.
class bootstrap_tree {
 public:
  bootstrap_tree() {
    fs::create_directories(root() / "tools/lib");
    fs::copy_file(DALVO_SOURCE_DIR "/tools/lib/bootstrap.sh", root() / "tools/lib/bootstrap.sh");
    for (const char* file :
         {"CMakeLists.txt", "CMakePresets.json", "src/a/CMakeLists.txt", "src/a/code.cpp",
          "cmake/flags.cmake", "build/release/build.ninja",
          "build/release/.configured-by-bootstrap", "build/release/gen/CMakeLists.txt"})
      touch(file, 0);
  }
  const fs::path& root() const { return dir_.path(); }
  // Creates `file` if need be and sets its time to `seconds` after a fixed
  // start (the configure stamp is at 10).
  void touch(const std::string& file, int seconds) {
    const fs::path path = root() / file;
    fs::create_directories(path.parent_path());
    if (!fs::exists(path)) test::write_file(path.string(), "x");
    fs::last_write_time(path, start_ + std::chrono::seconds(seconds));
  }
  // The status of a bash command run with the copy sourced; its output.
  std::pair<int, std::string> run(const std::string& command) const {
    const std::string out = (dir_.path() / "out").string();
    const std::string line = "bash -c 'source \"" + (root() / "tools/lib/bootstrap.sh").string() +
                             "\" && " + command + "' >" + out + " 2>&1 </dev/null";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(out)};
  }

 private:
  test::temp_dir dir_;
  fs::file_time_type start_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST(Bootstrap, ConfiguresAgainExactlyWhenThePresetsOrACMakeFileOfTheTreeChanged) {
  struct change_case {
    const char* changed;  // touched after the last configure; nothing: none
    bool configures;
  };
  const change_case cases[] = {
      {nullptr, false},
      {"CMakePresets.json", true},
      {"CMakeLists.txt", true},
      {"src/a/CMakeLists.txt", true},
      {"cmake/flags.cmake", true},
      {"src/a/code.cpp", false},                    // the build itself sees sources
      {"build/release/gen/CMakeLists.txt", false},  // in the build tree: not ours
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.changed ? c.changed : "nothing changed");
    bootstrap_tree tree;
    tree.touch("build/release/.configured-by-bootstrap", 10);
    if (c.changed) tree.touch(c.changed, 20);
    EXPECT_EQ(tree.run("needs_configure release").first, c.configures ? 0 : 1);
  }
  bootstrap_tree never_configured;
  fs::remove(never_configured.root() / "build/release/.configured-by-bootstrap");
  EXPECT_EQ(never_configured.run("needs_configure release").first, 0);
  EXPECT_EQ(never_configured.run("needs_configure debug").first, 0) << "no build directory";
}

TEST(Bootstrap, TheSanitizerRuntimeIsTheOneOfTheInstalledClang) {
  bootstrap_tree tree;
  const auto [status, out] = tree.run("clang_runtime_package; clang -dumpversion");
  ASSERT_EQ(status, 0) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, std::regex("libclang-rt-([0-9]+)-dev\n([0-9]+)\\..*\n")))
      << out;
  EXPECT_EQ(m[1], m[2]);
}

}  // namespace
}  // namespace dalvo
