// dalvo-synth stream: options, the block loop, pacing and stopping.
//
// The signal comes from signal_stream block by block; this file only turns
// blocks into bytes and decides when to write them:
//  - Without --realtime, blocks of 4096 samples go out as fast as the reader
//    takes them.
//  - With --realtime, blocks of rate/64 samples (4 at 256 Hz); sample k is
//    due at start + k / rate on the monotonic clock, a block goes out when
//    its last sample is due. The schedule is absolute (each deadline from
//    the sample count, never from the previous wake-up), so it does not
//    drift; when the writer is more than a quarter of a second late it says
//    so on standard error, once until it has caught up again.
//  - A reader that goes away (EPIPE) ends the stream quietly, status 0.
//  - SIGINT and SIGTERM end it after the sample being written: a write cut
//    short by the signal is finished up to the end of that sample.
// Annotations (--annotations FILE) are appended as the fiducials are found,
// in the annotation CSV's format, with the label column when a rhythm
// setting is in use.
#include "stream_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "common/unique_fd.h"
#include "signals/heart_stream.h"
#include "signals/rhythm_record.h"
#include "signals/signal_stream.h"
#include "signals/synth_settings.h"
#include "synth_output.h"

namespace dalvo::synth {
namespace {

constexpr int status_output_failed = 1;
constexpr int status_usage = 2;

enum class stream_format { f32, csv, f32hex, f64hex };

struct stream_request {
  synth_settings settings;
  std::optional<double> duration;
  bool realtime = false;
  stream_format format = stream_format::csv;
  std::string output_path;       // empty or "-": standard output
  std::string annotations_path;  // empty: none
};

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) { stop_requested = 1; }

// SIGINT and SIGTERM become a stop request; a reader that goes away shows
// as EPIPE on the write, not as a fatal SIGPIPE.
void install_signal_handling() {
  struct sigaction sa {};
  sa.sa_handler = request_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write returns and the stop is seen
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int complain(int status, const std::string& what) {
  std::fprintf(stderr, "dalvo-synth: %s\n", what.c_str());
  return status;
}

// The settings a stream takes: all but those of a record's length.
constexpr std::string_view not_for_a_stream[] = {"beats", "series_beats", "duration"};

bool is_for_a_stream(std::string_view setting) {
  return std::find(std::begin(not_for_a_stream), std::end(not_for_a_stream), setting) ==
         std::end(not_for_a_stream);
}

std::string usage_text() {
  std::string text =
      "Usage: dalvo-synth stream [OPTION]...\n"
      "Write the rhythm model's ECG block by block until stopped (or for --duration);\n"
      "with --leads, the heart in those leads (one column or value per lead).\n"
      "\nSettings (as for dalvo-synth):";
  for (const setting_def& row : setting_table()) {
    if (is_for_a_stream(row.name)) text += " " + cli::option_name(row.name);
  }
  text +=
      "\n\nStream:\n"
      "      --duration S     stop after round(S x rate) samples (endless)\n"
      "      --realtime       pace the output at the sampling rate\n"
      "      --format FMT     f32 (raw little-endian floats), csv (time_s,ecg_mv),\n"
      "                       f32hex or f64hex (csv)\n"
      "  -o, --output FILE    write to FILE instead of standard output\n"
      "      --annotations FILE  append the fiducials to FILE as they are found\n"
      "  -h, --help           show this help and exit\n"
      "\nEqual options give an equal stream; a shorter stream is the start of a\n"
      "longer one. SIGINT, SIGTERM or a reader going away end it with status 0.\n";
  return text;
}

constexpr cli::format_name stream_formats[] = {cli::format_name::f32, cli::format_name::csv,
                                               cli::format_name::f32hex, cli::format_name::f64hex};

std::optional<std::string> take_format(stream_request& r, const std::string& v) {
  const auto name = cli::parse_format_name(v, stream_formats);
  if (const auto* error = std::get_if<cli::usage_error>(&name)) return error->line;
  switch (std::get<cli::format_name>(name)) {
    case cli::format_name::f32:
      r.format = stream_format::f32;
      break;
    case cli::format_name::f32hex:
      r.format = stream_format::f32hex;
      break;
    case cli::format_name::f64hex:
      r.format = stream_format::f64hex;
      break;
    default:
      r.format = stream_format::csv;
      break;
  }
  return std::nullopt;
}

std::optional<std::string> take_duration(stream_request& r, const std::string& v) {
  const std::optional<double> parsed = parse_real(v);
  if (!parsed) return "--duration needs a number, not '" + v + "'";
  const double d = *parsed;
  if (!(d > 0.0) || d * static_cast<double>(r.settings.rate) > 9e15) {
    return "--duration must be above 0 and below 9e15 samples";
  }
  r.duration = d;
  return std::nullopt;
}

std::variant<stream_request, int> parse_stream_command(int argc, char** argv) {
  stream_request request;
  CLI::App app("dalvo-synth stream");
  std::vector<std::string_view> left_out(std::begin(not_for_a_stream), std::end(not_for_a_stream));
  cli::add_setting_options(app, request.settings, left_out);
  using cli::add_value_option;
  add_value_option(app, "--duration", "S",
                   [&request](const std::string& v) { return take_duration(request, v); });
  add_value_option(app, "--format", "FMT",
                   [&request](const std::string& v) { return take_format(request, v); });
  add_value_option(app, "-o,--output", "FILE",
                   [&request](const std::string& v) -> std::optional<std::string> {
                     if (v.empty()) return "--output needs a file name";
                     request.output_path = v;
                     return std::nullopt;
                   });
  add_value_option(app, "--annotations", "FILE",
                   [&request](const std::string& v) -> std::optional<std::string> {
                     if (v.empty()) return "--annotations needs a file name";
                     request.annotations_path = v;
                     return std::nullopt;
                   });
  app.add_flag("--realtime", request.realtime);
  cli::add_help_flag(app);
  const auto usage = [](const std::string& why) {
    return cli::report_usage_error("dalvo-synth", "dalvo-synth stream", why);
  };
  const cli::parse_outcome outcome = cli::parse_arguments(app, argc, argv);
  if (std::holds_alternative<cli::help_wanted>(outcome))
    return cli::print_text("dalvo-synth", usage_text(), status_output_failed);
  if (const auto* error = std::get_if<cli::usage_error>(&outcome)) return usage(error->line);
  if (auto error = cli::no_words_expected(std::get<std::vector<std::string>>(outcome)))
    return usage(error->line);
  // The heart's settings go together as in a record (their rules hold at
  // every rate the settings ask for).
  const heart::heart_request& heart = request.settings.heart;
  if (heart.in_use() || heart.any_clinical()) {
    if (auto why = check_settings(request.settings)) return usage(*why);
  }
  if (request.settings.hrstd > request.settings.hr / 10.0) {
    return usage("hrstd must be at most a tenth of hr (" +
                 shortest_number_text(request.settings.hr / 10.0) + ")");
  }
  return request;
}

// The bytes of a block, and where each sample's bytes end.
struct block_bytes {
  std::string bytes;
  std::vector<std::size_t> sample_ends;
};

// `width` values make one frame (one sample of every lead): a CSV row, or
// one line of hex values separated by commas; raw floats go frame by frame.
void format_block(const std::vector<double>& samples, std::size_t width, std::int64_t first,
                  double interval, stream_format format, block_bytes& out) {
  out.bytes.clear();
  out.sample_ends.clear();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double v = samples[i];
    const std::size_t lead = i % width;
    const auto frame = static_cast<std::int64_t>(i / width);
    switch (format) {
      case stream_format::f32: {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
        for (int b = 0; b < 4; ++b) out.bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
        break;
      }
      case stream_format::csv:
        if (width == 1) {
          append_csv_row(out.bytes, static_cast<double>(first + frame) * interval, v);
        } else {
          char text[32];
          int n = 0;
          if (lead == 0) {
            n = std::snprintf(text, sizeof text, "%.17g",
                              static_cast<double>(first + frame) * interval);
            out.bytes.append(text, static_cast<std::size_t>(n));
          }
          n = std::snprintf(text, sizeof text, ",%.17g", v);
          out.bytes.append(text, static_cast<std::size_t>(n));
          if (lead + 1 == width) out.bytes += '\n';
        }
        break;
      case stream_format::f32hex:
      case stream_format::f64hex:
        if (lead > 0) out.bytes.back() = ',';
        if (format == stream_format::f32hex) {
          append_f32hex(out.bytes, v);
        } else {
          append_f64hex(out.bytes, v);
        }
        break;
    }
    if (lead + 1 == width) out.sample_ends.push_back(out.bytes.size());
  }
}

// The classic rhythm model's stream, or the heart's in several leads.
class stream_source {
 public:
  explicit stream_source(const synth_settings& s) {
    if (s.heart.in_use()) {
      heart_.emplace(heart_stream_settings_from(s));
      return;
    }
    stream_settings settings = stream_settings_from(s);
    // A stream adds the labelled noise itself, block by block (a record gets
    // it from synthesize_record after the cut).
    settings.noise = s.labelled_noise;
    classic_.emplace(settings);
  }
  std::size_t width() const { return heart_ ? heart_->lead_count() : 1; }
  std::vector<std::string> lead_names() const {
    return heart_ ? heart_->lead_names() : std::vector<std::string>{"ecg_mv"};
  }
  std::int64_t samples_made() const {
    return heart_ ? heart_->samples_made() : classic_->samples_made();
  }
  void next(std::size_t n, stream_block& out) {
    if (!heart_) {
      classic_->next(n, out);
      return;
    }
    heart_block block;
    block.frames = std::move(out.samples);
    block.fiducials = std::move(out.fiducials);
    block.rhythm = std::move(out.rhythm);
    heart_->next(n, block);
    out.samples = std::move(block.frames);
    out.fiducials = std::move(block.fiducials);
    out.rhythm = std::move(block.rhythm);
  }

 private:
  std::optional<signal_stream> classic_;
  std::optional<heart_stream> heart_;
};

enum class write_outcome { written, reader_gone, stopped, failed };

// Writes the block; once a stop is requested, only up to the end of the
// sample under way.
write_outcome write_samples(int fd, const block_bytes& block) {
  const std::vector<std::size_t>& ends = block.sample_ends;
  std::size_t done = 0;
  std::size_t end = block.bytes.size();
  while (done < end) {
    if (stop_requested) {
      const bool at_boundary = done == 0 || std::binary_search(ends.begin(), ends.end(), done);
      end = at_boundary ? done : *std::upper_bound(ends.begin(), ends.end(), done);
      if (done >= end) break;
    }
    const ssize_t n = ::write(fd, block.bytes.data() + done, end - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EPIPE) {
      return write_outcome::reader_gone;
    } else {
      return write_outcome::failed;
    }
  }
  return stop_requested ? write_outcome::stopped : write_outcome::written;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void format_fiducials(const std::vector<fiducial>& fiducials, double rate, bool with_label,
                      std::string& out) {
  out.clear();
  for (const fiducial& f : fiducials) {
    char row[96];
    const std::string_view wave = wave_name(f.kind);
    int n = std::snprintf(row, sizeof row, "%lld,%.17g,%.*s,%lld", static_cast<long long>(f.sample),
                          static_cast<double>(f.sample) / rate, static_cast<int>(wave.size()),
                          wave.data(), static_cast<long long>(f.beat));
    out.append(row, static_cast<std::size_t>(n));
    if (with_label) {
      out += ',';
      out += f.type == beat_type::ventricular ? 'V' : f.type == beat_type::atrial ? 'A' : 'N';
    }
    out += '\n';
  }
}

unique_fd open_for_writing(const std::string& path) {
  return unique_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

// Sample k's due time: start + k / rate, from whole seconds and the rest, so
// that it neither drifts nor overflows.
std::chrono::steady_clock::time_point due_time(std::chrono::steady_clock::time_point start,
                                               std::int64_t k, std::int64_t rate) {
  using namespace std::chrono;
  return start + seconds(k / rate) + nanoseconds((k % rate) * 1000000000 / rate);
}

int stream(const stream_request& r) {
  const bool to_stdout = r.output_path.empty() || r.output_path == "-";
  unique_fd out_file;
  if (!to_stdout) {
    out_file = open_for_writing(r.output_path);
    if (!out_file) {
      return complain(status_output_failed,
                      "cannot write '" + r.output_path + "': " + std::strerror(errno));
    }
  }
  const int out = to_stdout ? STDOUT_FILENO : out_file.get();
  unique_fd annotations;
  const bool with_label = r.settings.rhythm.in_use();
  if (!r.annotations_path.empty()) {
    annotations = open_for_writing(r.annotations_path);
    if (!annotations || !write_all(annotations.get(), with_label ? "sample,time_s,wave,beat,label\n"
                                                                 : "sample,time_s,wave,beat\n")) {
      return complain(status_output_failed,
                      "cannot write '" + r.annotations_path + "': " + std::strerror(errno));
    }
  }

  stream_source source(r.settings);
  const std::int64_t rate = r.settings.rate;
  const double interval = 1.0 / static_cast<double>(rate);
  // Without --duration the stream runs until stopped.
  const std::int64_t total = r.duration ? std::llround(*r.duration * static_cast<double>(rate))
                                        : std::numeric_limits<std::int64_t>::max();
  const std::int64_t block_samples = r.realtime ? std::max<std::int64_t>(1, rate / 64) : 4096;
  std::string csv_header = "time_s";
  for (const std::string& name : source.lead_names()) csv_header += "," + name;
  if (r.format == stream_format::csv && !write_all(out, csv_header + "\n")) {
    return errno == EPIPE ? 0
                          : complain(status_output_failed, "cannot write the stream: " +
                                                               std::string(std::strerror(errno)));
  }

  const auto start = std::chrono::steady_clock::now();
  bool behind = false;
  stream_block block;
  block_bytes bytes;
  std::string rows;
  while (!stop_requested && source.samples_made() < total) {
    const std::int64_t first = source.samples_made();
    const std::int64_t n = std::min(block_samples, total - first);
    block.samples.clear();
    block.fiducials.clear();
    block.rhythm.clear();
    source.next(static_cast<std::size_t>(n), block);
    format_block(block.samples, source.width(), first, interval, r.format, bytes);
    if (r.realtime) {
      const auto due = due_time(start, first + n - 1, rate);
      const auto now = std::chrono::steady_clock::now();
      if (now < due) {
        std::this_thread::sleep_until(due);
        behind = false;
      } else if (now - due > std::chrono::milliseconds(250) && !behind) {
        behind = true;
        const double late = std::chrono::duration<double>(now - due).count();
        std::fprintf(stderr, "dalvo-synth: stream: %.3f s behind real time at sample %lld\n", late,
                     static_cast<long long>(first + n - 1));
      }
    }
    switch (write_samples(out, bytes)) {
      case write_outcome::written:
        break;
      case write_outcome::reader_gone:
      case write_outcome::stopped:
        return 0;
      case write_outcome::failed: {
        const std::string name = to_stdout ? "standard output" : "'" + r.output_path + "'";
        return complain(status_output_failed, "cannot write " + name + ": " + std::strerror(errno));
      }
    }
    if (annotations && !block.fiducials.empty()) {
      format_fiducials(block.fiducials, static_cast<double>(rate), with_label, rows);
      if (!write_all(annotations.get(), rows)) {
        return complain(status_output_failed,
                        "cannot write '" + r.annotations_path + "': " + std::strerror(errno));
      }
    }
  }
  return 0;
}

}  // namespace

int run_stream_command(int argc, char** argv) {
  auto parsed = parse_stream_command(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  install_signal_handling();
  try {
    return stream(std::get<stream_request>(parsed));
  } catch (const noise_error& e) {
    return complain(status_usage, std::string(e.what()) + " (see dalvo-synth stream --help)");
  }
}

}  // namespace dalvo::synth
