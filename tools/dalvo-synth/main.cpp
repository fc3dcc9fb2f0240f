// dalvo-synth: one synthesis run written to files with its ground truth, for
// users who want a synthetic ECG without the service and its pipes.
//
// All files of a run (the signal, the annotations, the RR series) are staged
// together and appear together, or none does.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
#include "synth_options.h"
#include "synth_components.h"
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

// A device, a pipe or a socket in a target's place (through any symbolic
// link): such a file is written as it is, never replaced by a rename, which
// would put a regular file where /dev/null was.
bool is_special_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool is_symbolic_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Where a staged file is renamed to: through a symbolic link to the file it
// names, so that the link stays a link.
std::string staging_target(const std::string& path) {
  if (!is_symbolic_link(path)) return path;
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? path : real.string();
}

// The name the user gave for a file staged under `staged`.
std::string name_asked_for(const run_request& r, const std::string& staged) {
  for (const std::string* asked :
       {&r.output_path, &r.annotations_path, &r.rr_path, &r.components_path, &r.plot.path}) {
    if (!asked->empty() && staging_target(*asked) == staged) return *asked;
  }
  return staged;
}

bool writes_to_standard_output(const run_request& r) {
  return r.output_path.empty() || r.output_path == "-";
}

// The text signal goes straight to standard output, a special file or
// through a symbolic link (/dev/stdout), as a shell's redirection would.
bool writes_straight(const run_request& r) {
  return writes_to_standard_output(r) ||
         (!record_format_for(r.output_path) &&
          (is_special_file(r.output_path) || is_symbolic_link(r.output_path)));
}

// Files that can only be made by rename, with their contents staged first.
std::optional<std::string> special_file_in_the_way(const run_request& r) {
  std::vector<std::string> staged = {r.annotations_path, r.rr_path, r.components_path,
                                     r.plot.path};
  if (record_format_for(r.output_path)) staged.push_back(r.output_path);
  for (const std::string& path : staged) {
    if (!path.empty() && is_special_file(path)) {
      return "cannot write '" + path + "': not a regular file (only a text signal can go there)";
    }
  }
  return std::nullopt;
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

// The first `count` samples of the record and the truth that lies in them.
struct written_part {
  record_view view;
  std::span<const rr_row> rr;
};

written_part first_samples(const synth_record& record, std::uint64_t count) {
  written_part part{record.view(), record.rr};
  part.view.samples = part.view.samples.first(count);
  const auto before_end = [&](std::int64_t sample) {
    return static_cast<std::uint64_t>(sample) < count;
  };
  part.view.fiducials = part.view.fiducials.first(static_cast<std::size_t>(std::count_if(
      part.view.fiducials.begin(), part.view.fiducials.end(),
      [&](const fiducial& f) { return before_end(f.sample); })));
  part.rr = part.rr.first(static_cast<std::size_t>(std::count_if(
      part.rr.begin(), part.rr.end(), [&](const rr_row& r) { return before_end(r.r_sample); })));
  part.view.rhythm = part.view.rhythm.first(static_cast<std::size_t>(
      std::count_if(part.view.rhythm.begin(), part.view.rhythm.end(),
                    [&](const rhythm_change& c) { return before_end(c.sample); })));
  return part;
}

void stage_text_file(file_set& files, const std::string& path, const record_view& view,
                     output_format format) {
  whole_file& file = files.add(path);
  format_signal(view.samples, 1.0 / view.rate, format, [&](std::string_view b) { file.write(b); });
}

// Writes the text signal to standard output or to the special file `path`;
// the reason when that fails.
std::optional<std::string> write_straight(const std::string& path, const record_view& view,
                                          output_format format) {
  const bool to_stdout = path.empty() || path == "-";
  std::FILE* out = to_stdout ? stdout : std::fopen(path.c_str(), "w");
  const std::string name = to_stdout ? "standard output" : "'" + path + "'";
  if (out == nullptr) return "cannot write " + name + ": " + std::strerror(errno);
  format_signal(view.samples, 1.0 / view.rate, format,
                [out](std::string_view b) { std::fwrite(b.data(), 1, b.size(), out); });
  const bool written = std::ferror(out) == 0;
  const bool closed = to_stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  if (written && closed) return std::nullopt;
  return "cannot write " + name + ": " + std::strerror(errno != 0 ? errno : EIO);
}

int run(const run_request& request) {
  synth_record record;
  try {
    record = synthesize_record(request.settings, needs_ground_truth(request)
                                                     ? ground_truth::compute
                                                     : ground_truth::skip);
  } catch (const std::invalid_argument& e) {
    return complain(status_usage, std::string(e.what()) + " (see dalvo-synth --help)");
  }
  const std::uint64_t count = request.count.value_or(record.length);
  if (count > record.length) {
    return complain(status_usage, "--count " + std::to_string(count) + " is more than the " +
                                      std::to_string(record.length) + " samples of this signal");
  }
  if (auto why = special_file_in_the_way(request)) return complain(status_output_failed, *why);
  const written_part part = first_samples(record, count);
  std::optional<plot_strip> strip;
  if (!request.plot.path.empty() && !(strip = record_strip(part.view, request.plot))) {
    return complain(status_usage, "--plot-from " + shortest_number_text(request.plot.from_s) +
                                      " is past the end of the record (" +
                                      shortest_number_text(static_cast<double>(count) / record.rate) +
                                      " s)");
  }
  const output_format text_format = request.format.value_or(output_format::csv);
  try {
    file_set files;
    if (file_format(request)) {
      write_record(files, staging_target(request.output_path), part.view);
    } else if (!writes_straight(request)) {
      stage_text_file(files, staging_target(request.output_path), part.view, text_format);
    }
    if (!request.annotations_path.empty()) {
      // Beat labels only where a rhythm setting can make beats other than normal.
      write_annotations_csv(files, staging_target(request.annotations_path), part.view,
                            {.with_label = uses_rhythm_model(request.settings)});
    }
    if (!request.rr_path.empty()) write_rr_csv(files, staging_target(request.rr_path), part.rr);
    if (strip) {
      stage_plot(files, staging_target(request.plot.path), *plot_format_for(request.plot.path),
                 *strip);
    }
    if (!request.components_path.empty()) {
      stage_record_components(files, staging_target(request.components_path), request.settings,
                              record, count);
    }
    if (writes_straight(request)) {
      if (auto why = write_straight(request.output_path, part.view, text_format)) {
        return complain(status_output_failed, *why);
      }
    }
    files.commit();
  } catch (const record_error& e) {
    return complain(status_output_failed,
                    "cannot write '" + name_asked_for(request, e.path()) + "': " + e.reason());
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
