// dalvo-synth stream: options, the block loop, pacing and stopping.
//
// The signal comes from signal_stream block by block and becomes bytes
// through the record encoders (records/writers.h, records/sample_text.h);
// this file only decides where they go and when:
//  - Standard output, or -o FILE.csv / FILE.f32 (or any name with
//    --format): the text sample format, written into the file as it comes,
//    so that a reader can follow it.
//  - -o FILE.hea or FILE.edf: a WFDB record or an EDF+ file, written block
//    by block into temporaries and committed when the stream ends (its
//    --duration, or a stop); until then the targets are as they were.
//  - Without --realtime, blocks of 4096 samples go out as fast as the reader
//    takes them.
//  - With --realtime, blocks of rate/64 samples (4 at 256 Hz); sample k is
//    due at start + k / rate on the monotonic clock of the system-call table
//    (common/system_calls.h), a block goes out when its last sample is due.
//    The schedule is absolute (each deadline from the sample count, never
//    from the previous wake-up), so it does not drift; when the writer is
//    more than a quarter of a second late it says so on standard error,
//    once until it has caught up again.
//  - A reader that goes away (EPIPE) ends the stream quietly, status 0.
//  - SIGINT, SIGTERM and SIGHUP end it with status 0, even while the reader
//    has stopped reading: bytes go out in pieces of whole samples that a
//    pipe takes at once (at most PIPE_BUF), each only once poll says the
//    output can take it, and the stop is an event poll waits for beside it.
//    What the reader gets therefore ends on a whole sample.
// Annotations (--annotations FILE) are appended as the fiducials are found,
// in the annotation CSV's format, with the label and rhythm columns when a
// rhythm setting is in use.
#include "stream_command.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "common/system_calls.h"
#include "common/unique_fd.h"
#include "records/file_extension.h"
#include "records/sample_text.h"
#include "records/writers.h"
#include "signals/heart_stream.h"
#include "signals/rhythm_record.h"
#include "signals/signal_stream.h"
#include "signals/synth_settings.h"

namespace dalvo::synth {
namespace {

constexpr int status_output_failed = 1;
constexpr int status_usage = 2;

struct stream_request {
  synth_settings settings;
  std::optional<double> duration;
  bool realtime = false;
  std::optional<sample_format> format;  // as given
  std::string output_path;              // empty or "-": standard output
  std::string annotations_path;         // empty: none
};

// The write end of the pipe a stop signal is told through (the signal
// handler writes one byte; poll waits for it beside the output).
int stop_pipe_write_end = -1;

extern "C" void request_stop(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(stop_pipe_write_end, &byte, 1);
  errno = saved;
}

// SIGINT, SIGTERM and SIGHUP make the read end of `stop` readable; a reader
// that goes away shows as EPIPE on the write, not as a fatal SIGPIPE.
// Returns the read end, or -1 when no pipe could be made.
int install_signal_handling(unique_fd& read_end, unique_fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  stop_pipe_write_end = fds[1];
  struct sigaction sa {};
  sa.sa_handler = request_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return fds[0];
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
  std::string settings = "Settings (as for dalvo-synth):";
  for (const setting_def& row : setting_table()) {
    if (is_for_a_stream(row.name)) settings += " " + cli::option_name(row.name);
  }
  std::string text =
      "Usage: dalvo-synth stream [OPTION]...\n"
      "Write the rhythm model's ECG block by block until stopped (or for --duration).\n"
      "\n" +
      cli::wrapped(settings, 2);
  text +=
      "\nStream:\n"
      "      --duration S     stop after round(S x rate) samples (endless)\n"
      "      --realtime       pace the output at the sampling rate\n"
      "      --format FMT     csv (time_s,ecg_mv), f32 (raw little-endian floats),\n"
      "                       f32hex or f64hex (csv, or as -o's extension says)\n"
      "  -o, --output FILE    write to FILE instead of standard output: .csv or .f32\n"
      "                       as it comes; .hea (WFDB) or .edf (EDF+) when the\n"
      "                       stream ends; another name needs --format\n"
      "      --annotations FILE  append the fiducials to FILE as they are found\n"
      "  -h, --help           show this help and exit\n"
      "\nEqual options give an equal stream; a shorter stream is the start of a\n"
      "longer one. SIGINT, SIGTERM, SIGHUP or a reader going away end it with\n"
      "status 0.\n";
  return text;
}

constexpr cli::format_name stream_formats[] = {cli::format_name::f32, cli::format_name::csv,
                                               cli::format_name::f32hex, cli::format_name::f64hex};

std::optional<std::string> take_format(stream_request& r, const std::string& v) {
  const auto name = cli::parse_format_name(v, stream_formats);
  if (const auto* error = std::get_if<cli::usage_error>(&name)) return error->line;
  switch (std::get<cli::format_name>(name)) {
    case cli::format_name::f32:
      r.format = sample_format::f32;
      break;
    case cli::format_name::f32hex:
      r.format = sample_format::f32hex;
      break;
    case cli::format_name::f64hex:
      r.format = sample_format::f64hex;
      break;
    default:
      r.format = sample_format::csv;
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

bool writes_to_standard_output(const stream_request& r) {
  return r.output_path.empty() || r.output_path == "-";
}

// The file format -o names, when it names one that is written at the end.
std::optional<record_format> file_format(const stream_request& r) {
  if (writes_to_standard_output(r)) return std::nullopt;
  const std::optional<record_format> f = record_format_for(r.output_path);
  if (f == record_format::edf || f == record_format::wfdb) return f;
  return std::nullopt;
}

// The text sample format of a stream that is not a file format's.
sample_format text_format(const stream_request& r) {
  if (r.format) return *r.format;
  if (!writes_to_standard_output(r) && record_format_for(r.output_path) == record_format::f32)
    return sample_format::f32;
  return sample_format::csv;
}

std::optional<std::string> output_problem(const stream_request& r) {
  if (writes_to_standard_output(r)) return std::nullopt;
  const std::optional<record_format> f = record_format_for(r.output_path);
  if ((f == record_format::edf || f == record_format::wfdb) && r.format)
    return "--format " + std::string(sample_format_name(*r.format)) + " does not go with '" +
           r.output_path + "', whose name asks for " + (f == record_format::edf ? "EDF+" : "WFDB");
  if (!f && !r.format)
    return "cannot tell the format of '" + r.output_path +
           "' from its name (use .csv, .f32, .edf or .hea, or give --format)";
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
  if (auto why = output_problem(request)) return usage(*why);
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
  // The leads' names; none for the classic single lead.
  std::vector<std::string> lead_names() const {
    return heart_ ? heart_->lead_names() : std::vector<std::string>{};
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

bool stop_seen(int stop) {
  if (stop < 0) return false;
  pollfd p{stop, POLLIN, 0};
  return os().poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Writes the whole of `bytes` to `fd`, waiting for it to take them; false
// with errno set when it cannot.
bool write_piece(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = os().write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      (void)os().poll(&p, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

// Writes the frames `bytes` holds (frame i's bytes end at frame_ends[i]) in
// pieces of whole frames of at most PIPE_BUF bytes, which a pipe takes at
// once or not at all. Each piece waits until the output can take it or
// `stop` becomes readable; a stop ends the writing between two pieces.
write_outcome write_frames(int fd, int stop, std::string_view bytes,
                           const std::vector<std::size_t>& frame_ends) {
  std::size_t done = 0;
  std::size_t next = 0;  // the first frame not yet written
  while (done < bytes.size()) {
    std::size_t end = frame_ends[next++];
    while (next < frame_ends.size() && frame_ends[next] - done <= PIPE_BUF)
      end = frame_ends[next++];
    pollfd p[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
    int ready;
    do {
      ready = os().poll(p, 2, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return write_outcome::failed;
    if ((p[1].revents & POLLIN) != 0) return write_outcome::stopped;
    if ((p[0].revents & POLLERR) != 0 && (p[0].revents & POLLOUT) == 0)
      return write_outcome::reader_gone;
    if (!write_piece(fd, bytes.substr(done, end - done)))
      return errno == EPIPE ? write_outcome::reader_gone : write_outcome::failed;
    done = end;
  }
  return write_outcome::written;
}

bool write_all(int fd, std::string_view text) { return write_piece(fd, text); }

unique_fd open_for_writing(const std::string& path) {
  return unique_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

// Sample k's due time: start + k / rate, from whole seconds and the rest, so
// that it neither drifts nor overflows.
system_calls::clock::time_point due_time(system_calls::clock::time_point start, std::int64_t k,
                                         std::int64_t rate) {
  using namespace std::chrono;
  return start + seconds(k / rate) + nanoseconds((k % rate) * 1000000000 / rate);
}

// Where the stream's samples go: a text output written as it comes, or a
// set of record files committed at the end.
class stream_output {
 public:
  stream_output(const stream_request& r, const record_header& header, int standard_output, int stop)
      : request_(r), stop_(stop) {
    if (file_format(r)) {
      files_.emplace();
      files_->add(record_file_sink(files_->files(), r.output_path));
      files_->begin(header);
      return;
    }
    if (writes_to_standard_output(r)) {
      fd_ = standard_output;
    } else {
      owned_ = open_for_writing(r.output_path);
      if (!owned_) throw record_error(r.output_path, std::strerror(errno));
      fd_ = owned_.get();
    }
    encoder_.emplace(text_format(r), header);
    bytes_ = encoder_->header_text();
    if (!bytes_.empty()) frame_ends_.assign(1, bytes_.size());
  }

  // Hands on the block (with the header's bytes before the first).
  write_outcome put(const stream_block& block) {
    if (files_) {
      files_->put({block.samples, block.fiducials, block.rhythm});
      return write_outcome::written;
    }
    encoder_->append(block.samples, bytes_, &frame_ends_);
    const write_outcome outcome = write_frames(fd_, stop_, bytes_, frame_ends_);
    bytes_.clear();
    frame_ends_.clear();
    return outcome;
  }

  // The files of a record format appear now.
  void finish() {
    if (files_) files_->finish();
  }

  std::string name() const {
    return writes_to_standard_output(request_) ? "standard output"
                                               : "'" + request_.output_path + "'";
  }

 private:
  const stream_request& request_;
  int stop_;
  std::optional<record_files> files_;
  unique_fd owned_;
  int fd_ = -1;
  std::optional<sample_encoder> encoder_;
  std::string bytes_;
  std::vector<std::size_t> frame_ends_;
};

int stream(const stream_request& r, int standard_output, int stop) {
  stream_source source(r.settings);
  const std::int64_t rate = r.settings.rate;
  // Endless without --duration.
  const std::int64_t total = r.duration ? std::llround(*r.duration * static_cast<double>(rate))
                                        : std::numeric_limits<std::int64_t>::max();
  record_header header;
  header.rate = static_cast<double>(rate);
  header.leads = source.lead_names();
  header.description = describe_settings(r.settings);
  header.start = r.settings.start;
  if (r.duration) header.length = static_cast<std::uint64_t>(total);

  std::optional<stream_output> out;
  try {
    out.emplace(r, header, standard_output, stop);
  } catch (const record_error& e) {
    return complain(status_output_failed, "cannot write '" + e.path() + "': " + e.reason());
  }
  unique_fd annotations;
  const bool with_label = labels_beat_classes(r.settings);
  if (!r.annotations_path.empty()) {
    annotations = open_for_writing(r.annotations_path);
    if (!annotations || !write_all(annotations.get(), annotation_csv_header(with_label))) {
      return complain(status_output_failed,
                      "cannot write '" + r.annotations_path + "': " + std::strerror(errno));
    }
  }

  const std::int64_t block_samples = r.realtime ? std::max<std::int64_t>(1, rate / 64) : 4096;
  const auto start = os().now();
  bool behind = false;
  stream_block block;
  annotation_csv_rows rows_of(static_cast<double>(rate), with_label);
  std::string rows;
  try {
    write_outcome outcome = write_outcome::written;
    if (total > 0) {
      // A text output's header goes out even before the first block.
      block.samples.clear();
      outcome = out->put(block);
    }
    while (outcome == write_outcome::written && !stop_seen(stop) && source.samples_made() < total) {
      const std::int64_t first = source.samples_made();
      const std::int64_t n = std::min(block_samples, total - first);
      block.samples.clear();
      block.fiducials.clear();
      block.rhythm.clear();
      source.next(static_cast<std::size_t>(n), block);
      if (r.realtime) {
        const auto due = due_time(start, first + n - 1, rate);
        const auto now = os().now();
        if (now < due) {
          os().sleep_until(due);
          behind = false;
        } else if (now - due > std::chrono::milliseconds(250) && !behind) {
          behind = true;
          const double late = std::chrono::duration<double>(now - due).count();
          std::fprintf(stderr, "dalvo-synth: stream: %.3f s behind real time at sample %lld\n",
                       late, static_cast<long long>(first + n - 1));
        }
      }
      outcome = out->put(block);
      if (outcome == write_outcome::failed)
        return complain(status_output_failed,
                        "cannot write " + out->name() + ": " + std::strerror(errno));
      if (annotations && (!block.fiducials.empty() || !block.rhythm.empty())) {
        rows.clear();
        rows_of.append(block.fiducials, block.rhythm, rows);
        if (!write_all(annotations.get(), rows)) {
          return complain(status_output_failed,
                          "cannot write '" + r.annotations_path + "': " + std::strerror(errno));
        }
      }
    }
    out->finish();
  } catch (const record_error& e) {
    return complain(status_output_failed, "cannot write '" + e.path() + "': " + e.reason());
  }
  return 0;
}

}  // namespace

int run_stream_command(int argc, char** argv, int standard_output, int stop) {
  auto parsed = parse_stream_command(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  try {
    return stream(std::get<stream_request>(parsed), standard_output, stop);
  } catch (const noise_error& e) {
    return complain(status_usage, std::string(e.what()) + " (see dalvo-synth stream --help)");
  }
}

int run_stream_command(int argc, char** argv) {
  unique_fd stop_read, stop_write;
  const int stop = install_signal_handling(stop_read, stop_write);
  if (stop < 0)
    return complain(status_output_failed,
                    std::string("cannot make a pipe: ") + std::strerror(errno));
  return run_stream_command(argc, argv, STDOUT_FILENO, stop);
}

}  // namespace dalvo::synth
