// dalvo-ctl: a command-line controller for a running dalvo service.
//
// Parses the command line, runs one command, and turns every failure into
// one line on standard error and a documented exit status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "common/version.h"
#include "ctl_commands.h"
#include "ctl_options.h"

namespace {

int status_code(dalvo::exit_status status) { return static_cast<int>(status); }

// Help and version go to standard output; a failure to write them is one
// line and status 6, like any other output that cannot be written.
int print(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  std::fprintf(stderr, "dalvo-ctl: cannot write standard output: %s\n", std::strerror(errno));
  return status_code(dalvo::exit_status::output);
}

struct outcome_runner {
  int operator()(const dalvo::ctl_options& options) const {
    try {
      return status_code(dalvo::run_ctl_command(options));
    } catch (const dalvo::ctl_failure& failure) {
      std::fprintf(stderr, "dalvo-ctl: %s\n", failure.what());
      return status_code(failure.status());
    }
  }
  int operator()(dalvo::show_help) const { return print(dalvo::ctl_help_text()); }
  int operator()(dalvo::show_version) const {
    return print(std::string("dalvo-ctl (") + dalvo::package_name + ") " + dalvo::version_text +
                 "\n");
  }
  int operator()(const dalvo::usage_error& error) const {
    std::fprintf(stderr, "dalvo-ctl: %s (see dalvo-ctl --help)\n", error.line.c_str());
    return status_code(dalvo::exit_status::usage);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A service that goes away while we write to it is an error we report,
  // not a reason to die silently.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return std::visit(outcome_runner{}, dalvo::parse_ctl_options(args));
}
