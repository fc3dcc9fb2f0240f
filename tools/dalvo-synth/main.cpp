// dalvo-synth: one synthesis run written to files with its ground truth, for
// users who want a synthetic ECG without the service and its pipes.
//
// All files of a run (the signal, the annotations, the RR series) are staged
// together and appear together, or none does.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/version.h"
#include "records/sample_text.h"
#include "records/writers.h"
#include "signals/rhythm_record.h"
#include "signals/synthesize_record.h"
#include "synth_components.h"
#include "synth_options.h"
#include "synth_plot.h"

namespace {

using namespace dalvo;
using namespace dalvo::synth;

// Turns a parsed command line into one synthesised record and its outputs, or hands over to a
// subcommand. main picks the subcommand or parses the options, and dispatch sends the result to
// run, the help, the version or the usage message. run synthesises, cuts the record to the
// requested length, checks the plot range, stages the files in one file_set, writes standard
// output if asked, and commits last. A failure on the way returns before the commit, with status 2
// where the request is at fault and 1 where the writing is.
constexpr int status_output_failed = 1;
constexpr int status_usage = 2;

int complain(int status, const std::string& what) {
  std::fprintf(stderr, "dalvo-synth: %s\n", what.c_str());
  return status;
}

bool is_standard_output(const std::string& path) { return path == standard_output_name; }

// Whether any -o names a record format by its extension, or by --format.
bool any_record_file(const run_request& r) {
  for (const std::string& path : r.outputs) {
    if (is_standard_output(path)) continue;
    const auto by_name = record_format_for(path);
    if (by_name == record_format::edf || by_name == record_format::wfdb) return true;
    if (!by_name && r.format == cli::format_name::edf) return true;
  }
  return false;
}

bool needs_ground_truth(const run_request& r) {
  return !r.annotations_path.empty() || !r.rr_path.empty() || any_record_file(r) ||
         !r.plot.path.empty();
}

// The samples in a text format, a block at a time, through the encoder.
void format_samples(const record_view& view, output_format format,
                    const std::function<void(std::string_view)>& put) {
  sample_encoder encoder(format, header_of(view));
  std::string bytes = encoder.header_text();
  const std::size_t frame = view.lead_count();
  constexpr std::size_t frames_per_write = 4096;
  for (std::size_t at = 0; at < view.samples.size(); at += frames_per_write * frame) {
    encoder.append(
        view.samples.subspan(at, std::min(frames_per_write * frame, view.samples.size() - at)),
        bytes);
    put(bytes);
    bytes.clear();
  }
  if (!bytes.empty()) put(bytes);
}

// Stages the -o file `path` of the set: in the record format its extension
// names, or else in the one --format names.
void stage_output(file_set& files, const std::string& path, const run_request& request,
                  const record_view& view) {
  if (record_format_for(path)) {
    write_record(files, path, view);
  } else if (request.format == cli::format_name::edf) {
    write_edf(files, path, view);
  } else {
    whole_file& file = files.add(path);
    format_samples(view, request.text_format(), [&](std::string_view b) { file.write(b); });
  }
}

// Writes the samples to standard output; the reason when that fails.
std::optional<std::string> write_to_standard_output(const record_view& view, output_format format) {
  format_samples(view, format,
                 [](std::string_view b) { std::fwrite(b.data(), 1, b.size(), stdout); });
  const bool written = std::ferror(stdout) == 0;
  if (std::fflush(stdout) == 0 && written) return std::nullopt;
  return std::string("cannot write standard output: ") + std::strerror(errno != 0 ? errno : EIO);
}

// Whether the run holds the whole record: a strip to plot, the noise
// components, a --count cut, standard output and a file without a format
// its extension names take all of it; record files with their annotation
// and RR files are written block by block.
bool needs_whole_record(const run_request& r) {
  if (!r.plot.path.empty() || !r.components_path.empty() || r.count.has_value() ||
      r.writes_to_standard_output() || r.outputs.empty()) {
    return true;
  }
  return std::any_of(r.outputs.begin(), r.outputs.end(),
                     [](const std::string& path) { return !record_format_for(path); });
}

void warn_about_points_outside(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::fprintf(stderr, "dalvo-synth: warning: %s\n", line.c_str());
  }
}

// The record's files as one set, the RR rows beside them.
class record_road_files final : public record_sink {
 public:
  explicit record_road_files(const run_request& r) {
    for (const std::string& path : r.outputs) files_.add(record_file_sink(files_.files(), path));
    if (!r.annotations_path.empty()) {
      // Beat labels only where a rhythm setting can make beats other than normal.
      files_.add(annotations_csv_sink(files_.files(), r.annotations_path,
                                      {.with_label = labels_beat_classes(r.settings)}));
    }
    if (!r.rr_path.empty()) rr_.emplace(files_.files(), r.rr_path);
  }
  void begin(const record_header& header) override { files_.begin(header); }
  void put(const record_block& block) override { files_.put(block); }
  void put_rr(std::span<const rr_row> rows) override {
    if (rr_) rr_->put(rows);
  }
  void finish() override { files_.finish(); }

 private:
  record_files files_;
  std::optional<rr_csv_writer> rr_;
};

int run_block_by_block(const run_request& request) {
  try {
    record_road_files files(request);
    const record_outline outline = synthesize_record_into(
        request.settings, needs_ground_truth(request) ? ground_truth::compute : ground_truth::skip,
        files);
    warn_about_points_outside(
        settings_outside_record(request.settings, outline.length, outline.last_r_beat));
  } catch (const std::invalid_argument& e) {
    return complain(status_usage, std::string(e.what()) + " (see dalvo-synth --help)");
  } catch (const record_error& e) {
    return complain(status_output_failed, "cannot write '" + e.path() + "': " + e.reason());
  }
  return 0;
}

int run(const run_request& request) {
  if (!needs_whole_record(request)) return run_block_by_block(request);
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
  warn_about_points_outside(settings_outside_record(request.settings, record));
  const record_view view = record.view();
  std::optional<record_plot> strip;
  if (!request.plot.path.empty() && !(strip = record_strip(view, request.settings, request.plot))) {
    return complain(status_usage,
                    "--plot-from " + shortest_number_text(request.plot.from_s) +
                        " is past the end of the record (" +
                        shortest_number_text(static_cast<double>(record.length()) / record.rate) +
                        " s)");
  }
  try {
    file_set files;
    for (const std::string& path : request.outputs) {
      if (!is_standard_output(path)) stage_output(files, path, request, view);
    }
    if (!request.annotations_path.empty()) {
      // Beat labels only where a rhythm setting can make beats other than normal.
      write_annotations_csv(files, request.annotations_path, view,
                            {.with_label = labels_beat_classes(request.settings)});
    }
    if (!request.rr_path.empty()) write_rr_csv(files, request.rr_path, record.rr);
    if (strip) {
      stage_plot(files, request.plot.path, *plot_format_for(request.plot.path), *strip);
    }
    if (!request.components_path.empty()) {
      stage_record_components(files, request.components_path, request.settings, record,
                              record.length());
    }
    if (request.writes_to_standard_output()) {
      if (auto why = write_to_standard_output(view, request.text_format())) {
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
    return cli::print_text("dalvo-synth", usage_text(), status_output_failed);
  }
  int operator()(show_version) const {
    return cli::print_text("dalvo-synth",
                           std::string("dalvo-synth (") + package_name + ") " + version_text + "\n",
                           status_output_failed);
  }
  int operator()(const usage_error& e) const {
    return cli::report_usage_error("dalvo-synth", "dalvo-synth", e.line);
  }
};

// `dalvo-synth help [SUBCOMMAND]`: the help of the program or of the
// subcommand named.
int run_help(int argc, char** argv) {
  if (argc == 1) return dispatch{}(show_help{});
  const subcommand* c = argc == 2 ? find_subcommand(argv[1]) : nullptr;
  if (c == nullptr) {
    return cli::report_usage_error(
        "dalvo-synth", "dalvo-synth",
        argc == 2 ? "no subcommand '" + std::string(argv[1]) + "'" : "help takes one subcommand");
  }
  char help_flag[] = "--help";
  char* args[] = {argv[1], help_flag, nullptr};
  return c->run(2, args);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "help") == 0) return run_help(argc - 1, argv + 1);
  if (argc > 1) {
    if (const subcommand* c = find_subcommand(argv[1])) return c->run(argc - 1, argv + 1);
  }
  return std::visit(dispatch{}, parse_command_line(argc, argv));
}
