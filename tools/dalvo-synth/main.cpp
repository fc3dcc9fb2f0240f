// dalvo-synth: one synthesis run written to files with its ground truth, for
// users who want a synthetic ECG without the service and its pipes.
//
// All files of a run (the signal, the annotations, the RR series) are staged
// together and appear together, or none does.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "batch_command.h"
#include "common/version.h"
#include "records/writers.h"
#include "signals/rhythm_record.h"
#include "signals/synthesize_record.h"
#include "stream_command.h"
#include "synth_components.h"
#include "synth_options.h"
#include "synth_output.h"
#include "synth_plot.h"

namespace {

using namespace dalvo;
using namespace dalvo::synth;

constexpr int status_output_failed = 1;
constexpr int status_usage = 2;

int complain(int status, const std::string& what) {
  std::fprintf(stderr, "dalvo-synth: %s\n", what.c_str());
  return status;
}

bool writes_to_standard_output(const run_request& r) {
  return r.output_path.empty() || r.output_path == "-";
}

// The record format -o names by its extension; nothing for standard output
// and other names, which take --format.
std::optional<record_format> file_format(const run_request& r) {
  if (writes_to_standard_output(r)) return std::nullopt;
  return record_format_for(r.output_path);
}

bool needs_ground_truth(const run_request& r) {
  const auto format = file_format(r);
  return !r.annotations_path.empty() || !r.rr_path.empty() || format == record_format::edf ||
         format == record_format::wfdb || !r.plot.path.empty();
}

void stage_text_file(file_set& files, const std::string& path, const record_view& view,
                     output_format format) {
  whole_file& file = files.add(path);
  format_signal(view.samples, 1.0 / view.rate, format, [&](std::string_view b) { file.write(b); });
}

// Writes the text signal to standard output; the reason when that fails.
std::optional<std::string> write_to_standard_output(const record_view& view, output_format format) {
  format_signal(view.samples, 1.0 / view.rate, format,
                [](std::string_view b) { std::fwrite(b.data(), 1, b.size(), stdout); });
  const bool written = std::ferror(stdout) == 0;
  if (std::fflush(stdout) == 0 && written) return std::nullopt;
  return std::string("cannot write standard output: ") + std::strerror(errno != 0 ? errno : EIO);
}

int run(const run_request& request) {
  synth_record record;
  try {
    record = synthesize_record(
        request.settings, needs_ground_truth(request) ? ground_truth::compute : ground_truth::skip);
  } catch (const std::invalid_argument& e) {
    return complain(status_usage, std::string(e.what()) + " (see dalvo-synth --help)");
  }
  if (request.count) {
    if (*request.count > record.length()) {
      return complain(status_usage, "--count " + std::to_string(*request.count) +
                                        " is more than the " + std::to_string(record.length()) +
                                        " samples of this signal");
    }
    record.keep_first(*request.count);
  }
  for (const std::string& line : settings_outside_record(request.settings, record)) {
    std::fprintf(stderr, "dalvo-synth: warning: %s\n", line.c_str());
  }
  const record_view view = record.view();
  std::optional<record_plot> strip;
  if (!request.plot.path.empty() && !(strip = record_strip(view, request.settings, request.plot))) {
    return complain(status_usage,
                    "--plot-from " + shortest_number_text(request.plot.from_s) +
                        " is past the end of the record (" +
                        shortest_number_text(static_cast<double>(record.length()) / record.rate) +
                        " s)");
  }
  const output_format text_format = request.format.value_or(output_format::csv);
  try {
    file_set files;
    if (file_format(request)) {
      write_record(files, request.output_path, view);
    } else if (!writes_to_standard_output(request)) {
      stage_text_file(files, request.output_path, view, text_format);
    }
    if (!request.annotations_path.empty()) {
      // Beat labels only where a rhythm setting can make beats other than normal.
      write_annotations_csv(files, request.annotations_path, view,
                            {.with_label = uses_rhythm_model(request.settings)});
    }
    if (!request.rr_path.empty()) write_rr_csv(files, request.rr_path, record.rr);
    if (strip) {
      stage_plot(files, request.plot.path, *plot_format_for(request.plot.path), *strip);
    }
    if (!request.components_path.empty()) {
      stage_record_components(files, request.components_path, request.settings, record,
                              record.length());
    }
    if (writes_to_standard_output(request)) {
      if (auto why = write_to_standard_output(view, text_format)) {
        return complain(status_output_failed, *why);
      }
    }
    files.commit();
  } catch (const record_error& e) {
    return complain(status_output_failed, "cannot write '" + e.path() + "': " + e.reason());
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
  if (argc > 1 && std::strcmp(argv[1], "stream") == 0)
    return run_stream_command(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "batch") == 0) return run_batch_command(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "merge-manifests") == 0) {
    return run_merge_command(argc - 1, argv + 1);
  }
  return std::visit(dispatch{}, parse_command_line(argc, argv));
}
