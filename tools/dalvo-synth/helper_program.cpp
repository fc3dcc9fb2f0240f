// helper_program: the helper found beside dalvo-synth and executed in its
// place.
#include "helper_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace dalvo::synth {

const char* const helper_relative_path = DALVO_SYNTH_HELPER_RELATIVE_PATH;

namespace {

constexpr int status_cannot_run = 1;

int cannot_run(const char* subcommand, const std::string& what) {
  std::fprintf(stderr, "dalvo-synth: cannot run %s: %s\n", subcommand, what.c_str());
  return status_cannot_run;
}

}  // namespace

int run_in_helper(int argc, char** argv) {
  std::string program(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", program.data(), program.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= program.size()) {
    return cannot_run(argv[0], std::string("cannot find the running program: ") +
                                   std::strerror(n < 0 ? errno : ENAMETOOLONG));
  }
  program.resize(static_cast<std::size_t>(n));
  const std::string helper =
      program.substr(0, program.find_last_of('/') + 1) + helper_relative_path;
  // The helper's argv[0] is its own path; the subcommand and its arguments
  // follow as they were given.
  std::vector<char*> args{const_cast<char*>(helper.c_str())};
  args.insert(args.end(), argv, argv + argc);
  args.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(helper.c_str(), args.data());
  return cannot_run(argv[0], "the helper program " + helper + ": " + std::strerror(errno));
}

}  // namespace dalvo::synth
