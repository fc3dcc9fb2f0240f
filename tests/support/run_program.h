// run_program: one run of a real program, the way the end-to-end tests of
// the tools start them: standard input from /dev/null, standard output and
// error captured in files of a scratch directory, and the exit status once
// it has ended, awaited on a pidfd (a program still running at the limit is
// killed, and the outcome says so).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dalvo::test {

struct program_outcome {
  int status = -1;  // exit status, 128 + the signal that ended it, or -1 if it never ran
  std::string out, err;
};

// Runs `program` with `args` (argv[0] is the program's path); its standard
// streams go to `scratch`/stdout and `scratch`/stderr, read back afterwards.
program_outcome run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& scratch);

struct run_options {
  std::chrono::seconds limit{120};  // killed after this: a hang fails, it does not stick
  std::string cwd;                  // the program's working directory; empty: this one's
  std::string stdout_path;          // standard output into this file (such as /dev/full),
                                    // then not read back; empty: the scratch file
};
program_outcome run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& scratch, const run_options& options);

// The lines of a text, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace dalvo::test
