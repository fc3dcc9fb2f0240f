// How much a dalvo-synth run costs beyond the engine it runs, by heart rate.
//
// For 10, 60 and 200 bpm: the median wall time of the bare engine making
// the record in this process (synthesize_record, no ground truth), and of
// the whole program making the same record into a raw float file (start,
// dynamic loading, options, engine, file, exit), and their ratio; first the
// peak resident memory of `dalvo-synth --version`, the cost of starting at
// all. Prints one table; the figures vary with the machine's load, so the
// runs alternate and the medians are kept.
//
//   synth_start_up_bench [RUNS]   (default 41)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signals/synthesize_record.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct child_cost {
  double seconds;
  long max_rss_kb;
};

// Runs the program with `args` to its end; its wall time and peak memory.
child_cost run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = clock_type::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

double engine_seconds(double hr) {
  dalvo::synth_settings settings;
  settings.hr = hr;
  const auto start = clock_type::now();
  const dalvo::synth_record record = dalvo::synthesize_record(settings, dalvo::ground_truth::skip);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (record.length() == 0) std::exit(1);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir_template =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/dalvo-start-up-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template.data());
  const std::string out = dir + "/record.f32";
  // Memory first, while this process is small: a spawned child's peak
  // counts the pages it shared with its parent before exec.
  std::vector<double> rss;
  for (int i = 0; i < 9; ++i)
    rss.push_back(static_cast<double>(run_program({DALVO_SYNTH_BIN, "--version"}).max_rss_kb));
  std::printf("dalvo-synth --version: %.0f KB peak resident\n\n", median(rss));
  std::printf("%6s %12s %13s %7s\n", "bpm", "engine ms", "process ms", "ratio");
  for (const double hr : {10.0, 60.0, 200.0}) {
    std::vector<double> engine, process;
    const std::vector<std::string> args = {DALVO_SYNTH_BIN, "--hr", std::to_string(hr), "-o", out};
    run_program(args);  // warm the page cache
    for (int i = 0; i < runs; ++i) {
      engine.push_back(engine_seconds(hr));
      process.push_back(run_program(args).seconds);
    }
    const double e = median(engine), p = median(process);
    std::printf("%6.0f %12.2f %13.2f %7.3f\n", hr, e * 1e3, p * 1e3, p / e);
  }
  ::unlink(out.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
