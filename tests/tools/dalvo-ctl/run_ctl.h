// run_ctl: runs the real dalvo-ctl binary and collects what it did.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace dalvo::test {

using ctl_run = program_outcome;

// Runs `program` with `args`, standard input from /dev/null, in `cwd` when
// given, standard output into `stdout_path` when given (such as /dev/full)
// and otherwise collected; kills it after `limit` (a hang is a failure, not a
// stuck test).
inline ctl_run run_program(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::seconds limit = std::chrono::seconds(60),
                           const std::string& cwd = {}, const std::string& stdout_path = {}) {
  temp_dir capture;
  return run_program(program, args, capture.path(),
                     run_options{.limit = limit, .cwd = cwd, .stdout_path = stdout_path});
}

inline ctl_run run_ctl(const std::vector<std::string>& args,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  return run_program(DALVO_CTL_BIN, args, limit);
}

}  // namespace dalvo::test
