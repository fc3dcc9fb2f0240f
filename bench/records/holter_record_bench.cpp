// What a day-long (Holter) record costs: dalvo-synth writing 24 hours at
// 256 Hz with its annotations, as WFDB and as EDF+, block by block.
//
// For each format: the wall time and the peak resident memory of the whole
// program (`dalvo-synth --duration 86400 -o DIR/h.hea --annotations
// DIR/h.csv --rr DIR/rr.csv`, and the same to h.edf), and whether they stay
// within the targets (60 s, 64 MB). Prints one line per format; the files go
// to a temporary directory removed at the end.
//
//   holter_record_bench [SECONDS]   (default 86400)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct child_cost {
  double seconds = 0.0;
  long max_rss_kb = 0;
  int status = 0;
};

child_cost run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("holter_record_bench: posix_spawn");
    std::exit(1);
  }
  child_cost cost;
  rusage usage{};
  ::wait4(pid, &cost.status, 0, &usage);
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.max_rss_kb = usage.ru_maxrss;
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : "86400";
  std::string pattern = (fs::temp_directory_path() / "holter-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("holter_record_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  std::printf("%-6s %10s %12s %s\n", "format", "seconds", "peak MiB", "within 60 s and 64 MB");
  int status = 0;
  for (const char* name : {"h.hea", "h.edf"}) {
    const child_cost cost =
        run_program({DALVO_SYNTH_BIN, "--duration", seconds, "-o", (dir / name).string(),
                     "--annotations", (dir / "h.csv").string(), "--rr", (dir / "rr.csv").string()});
    const double mib = static_cast<double>(cost.max_rss_kb) / 1024.0;
    const bool within = cost.seconds < 60.0 && cost.max_rss_kb * 1024.0 < 64e6;
    std::printf("%-6s %10.2f %12.1f %s%s\n", fs::path(name).extension().c_str() + 1, cost.seconds,
                mib, within ? "yes" : "no", cost.status == 0 ? "" : " (the run failed)");
    if (cost.status != 0) status = 1;
  }
  fs::remove_all(dir);
  return status;
}
