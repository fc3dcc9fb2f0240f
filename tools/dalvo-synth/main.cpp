// dalvo-synth: one synthesis run written to a file, for users who want a
// synthetic ECG without the service and its pipes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "batch_command.h"
#include "common/version.h"
#include "stream_command.h"
#include "synth_options.h"
#include "synth_output.h"

namespace {

using namespace dalvo;
using namespace dalvo::synth;

constexpr int status_output_failed = 1;
constexpr int status_usage = 2;

int complain(int status, const std::string& what) {
  std::fprintf(stderr, "dalvo-synth: %s\n", what.c_str());
  return status;
}

int run(const run_request& request) {
  ecg_gen g;
  g.params = engine_params(request.settings);
  const ecg_signal signal = generate_signal(g);
  const std::uint64_t count = request.count.value_or(signal.nsamples);
  if (count > signal.nsamples) {
    return complain(status_usage, "--count " + std::to_string(count) + " is more than the " +
                                      std::to_string(signal.nsamples) + " samples of this signal");
  }
  const bool to_stdout = request.output_path.empty() || request.output_path == "-";
  std::FILE* out = to_stdout ? stdout : std::fopen(request.output_path.c_str(), "w");
  if (out == nullptr) {
    return complain(status_output_failed,
                    "cannot write '" + request.output_path + "': " + std::strerror(errno));
  }
  const bool written = write_signal(out, signal, count, request.format);
  const bool closed = to_stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  if (!written || !closed) {
    const std::string name = to_stdout ? "standard output" : "'" + request.output_path + "'";
    return complain(status_output_failed, "cannot write " + name + ": " + std::strerror(errno));
  }
  return 0;
}

struct dispatch {
  int operator()(const run_request& r) const { return run(r); }
  int operator()(show_help) const {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  int operator()(show_version) const {
    std::printf("dalvo-synth (%s) %s\n", package_name, version_text);
    return 0;
  }
  int operator()(const usage_error& e) const {
    return complain(status_usage, e.message + " (see dalvo-synth --help)");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "stream") == 0) return run_stream_command(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "batch") == 0) return run_batch_command(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "merge-manifests") == 0) {
    return run_merge_command(argc - 1, argv + 1);
  }
  return std::visit(dispatch{}, parse_command_line(argc, argv));
}
