// run_ctl: runs the real dalvo-ctl binary and collects what it did.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace dalvo::test {

struct ctl_run {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args`, standard input from /dev/null, in `cwd` when
// given, standard output into `stdout_path` when given (such as /dev/full)
// and otherwise collected; kills it after `limit` (a hang is a failure, not a
// stuck test).
inline ctl_run run_program(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::seconds limit = std::chrono::seconds(60),
                           const std::string& cwd = {}, const std::string& stdout_path = {}) {
  temp_dir capture;
  const std::string out = stdout_path.empty() ? capture / "stdout" : stdout_path;
  const std::string err = capture / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string previous_dir;
  if (!cwd.empty()) {
    previous_dir = std::filesystem::current_path().string();
    std::filesystem::current_path(cwd);
  }
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  if (!previous_dir.empty()) std::filesystem::current_path(previous_dir);
  posix_spawn_file_actions_destroy(&actions);
  ctl_run run;
  if (spawned != 0) return run;

  int wstatus = 0;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      run.err = "(killed: still running after the time limit)\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (stdout_path.empty()) run.out = read_file(out);
  run.err += read_file(err);
  return run;
}

inline ctl_run run_ctl(const std::vector<std::string>& args,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  return run_program(DALVO_CTL_BIN, args, limit);
}

}  // namespace dalvo::test
