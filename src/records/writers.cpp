// writers: the text and raw formats, and the choice by extension.
#include "records/writers.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "records/file_extension.h"

namespace dalvo {
namespace {

// Where the formatted bytes go: a file, or a string in memory.
struct string_sink {
  std::string text;
  void write(std::string_view bytes) { text.append(bytes); }
};

// snprintf into a line buffer, appended to the sink.
template <class Sink, class... Args>
void put(Sink& sink, const char* format, Args... args) {
  char line[128];
  const int n = std::snprintf(line, sizeof line, format, args...);
  sink.write(std::string_view(line, static_cast<std::size_t>(n)));
}

// "%.17g" of v followed by `end`. std::to_chars with a precision is defined
// as printf's conversion in the C locale, so the text is the same, only made
// without parsing a format for every number.
template <class Sink>
void put_round_trip(Sink& sink, double v, char end) {
  char text[40];
  const auto [last, error] =
      std::to_chars(text, text + sizeof text - 1, v, std::chars_format::general, 17);
  (void)error;  // 40 characters hold any double at 17 digits
  *last = end;
  sink.write(std::string_view(text, static_cast<std::size_t>(last + 1 - text)));
}

template <class Sink>
void put_csv(Sink& sink, const record_view& view, const csv_options& options) {
  sink.write("time_s,ecg_mv\n");
  const double interval = 1.0 / view.rate;
  for (std::size_t k = 0; k < view.samples.size(); ++k) {
    if (options.time_decimals)
      put(sink, "%.*f,", *options.time_decimals, static_cast<double>(k) / view.rate);
    else
      put_round_trip(sink, static_cast<double>(k) * interval, ',');
    if (options.samples_are_float)
      put(sink, "%.9g\n", view.samples[k]);
    else
      put_round_trip(sink, view.samples[k], '\n');
  }
}

template <class Sink>
void put_f32(Sink& sink, const record_view& view) {
  for (double sample : view.samples) {
    auto word = std::bit_cast<std::uint32_t>(static_cast<float>(sample));
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    char le[4];
    std::memcpy(le, &word, 4);
    sink.write(std::string_view(le, 4));
  }
}

// Commits a single-file writer's output at once.
template <class Write>
void write_alone(Write&& write) {
  file_set out;
  write(out);
  out.commit();
}

}  // namespace

std::optional<record_format> record_format_for(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == "csv") return record_format::csv;
  if (ext == "f32") return record_format::f32;
  if (ext == "edf") return record_format::edf;
  if (ext == "hea") return record_format::wfdb;
  return std::nullopt;
}

void write_csv(file_set& out, const std::string& path, const record_view& view,
               const csv_options& options) {
  put_csv(out.add(path), view, options);
}

void write_csv(const std::string& path, const record_view& view, const csv_options& options) {
  write_alone([&](file_set& out) { write_csv(out, path, view, options); });
}

std::string csv_text(const record_view& view, const csv_options& options) {
  string_sink sink;
  put_csv(sink, view, options);
  return std::move(sink.text);
}

void write_f32(file_set& out, const std::string& path, const record_view& view) {
  put_f32(out.add(path), view);
}

std::string f32_bytes(const record_view& view) {
  string_sink sink;
  put_f32(sink, view);
  return std::move(sink.text);
}

void write_f32(const std::string& path, const record_view& view) {
  write_alone([&](file_set& out) { write_f32(out, path, view); });
}

void write_annotations_csv(file_set& out, const std::string& path, const record_view& view,
                           const annotation_csv_options& options) {
  whole_file& file = out.add(path);
  file.write(options.with_label ? "sample,time_s,wave,beat,label\n" : "sample,time_s,wave,beat\n");
  for (const fiducial& f : view.fiducials) {
    put(file, "%lld,%.17g,%c,%lld", static_cast<long long>(f.sample),
        static_cast<double>(f.sample) / view.rate, wave_letter(f.kind),
        static_cast<long long>(f.beat));
    if (options.with_label) put(file, ",%c", beat_letter(f.type));
    file.write("\n");
  }
}

void write_annotations_csv(const std::string& path, const record_view& view,
                           const annotation_csv_options& options) {
  write_alone([&](file_set& out) { write_annotations_csv(out, path, view, options); });
}

void write_rr_csv(file_set& out, const std::string& path, std::span<const rr_row> rows) {
  whole_file& file = out.add(path);
  file.write("beat,r_sample,r_time_s,rr_s\n");
  for (const rr_row& row : rows)
    put(file, "%lld,%lld,%.17g,%.17g\n", static_cast<long long>(row.beat),
        static_cast<long long>(row.r_sample), row.r_time_s, row.rr_s);
}

void write_rr_csv(const std::string& path, std::span<const rr_row> rows) {
  write_alone([&](file_set& out) { write_rr_csv(out, path, rows); });
}

void write_record(file_set& out, const std::string& path, const record_view& view) {
  const std::optional<record_format> format = record_format_for(path);
  if (!format)
    throw record_error(path, "cannot tell its format from the name (use .csv, .f32, .edf or .hea)");
  switch (*format) {
    case record_format::csv:
      return write_csv(out, path, view);
    case record_format::f32:
      return write_f32(out, path, view);
    case record_format::edf:
      return write_edf(out, path, view);
    case record_format::wfdb:
      return write_wfdb(out, path, view);
  }
}

void write_record(const std::string& path, const record_view& view) {
  write_alone([&](file_set& out) { write_record(out, path, view); });
}

}  // namespace dalvo
