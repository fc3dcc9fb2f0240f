// dalvo-synth-helper: the subcommands of dalvo-synth that need libraries its
// other runs should not map (helper_program.h): batch, merge-manifests and
// serve. dalvo-synth executes it as `dalvo-synth-helper NAME [ARG]...`; it is
// not meant to be run by hand, and says so.
#include <cstdio>
#include <cstring>

#include "batch_command.h"
#include "serve_command.h"

namespace {

struct helped {
  const char* name;
  int (*run)(int argc, char** argv);
};

constexpr helped helped_table[] = {
    {"batch", dalvo::synth::run_batch_command},
    {"merge-manifests", dalvo::synth::run_merge_command},
    {"serve", dalvo::synth::run_serve_command},
};

constexpr int status_usage = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (const helped& h : helped_table)
      if (std::strcmp(argv[1], h.name) == 0) return h.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr,
               "dalvo-synth-helper: run by dalvo-synth for batch, merge-manifests and serve; "
               "use dalvo-synth NAME instead\n");
  return status_usage;
}
