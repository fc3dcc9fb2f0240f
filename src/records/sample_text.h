// sample_text: the sample formats for standard output, streams and plain
// files, one frame (one sample of every lead) at a time.
//
// Formats (frames in order, sample 0 first):
//  csv     a header line, then one row per frame: the time and one value
//          per lead. The header is "time_s,ecg_mv" for a record without lead
//          names (the classic single lead), else "time_s" and the lead
//          names ("time_s,I,II,V1"). Times are k * (1 / rate) and values
//          doubles, both with 17 significant digits, which read back to the
//          very doubles; csv_options change that for a controller's strip.
//  f32     each value rounded to IEEE 754 single precision, little-endian,
//          the leads of a frame side by side, frames back to back; no header.
//  f32hex  one line per frame: per lead the 8 lower-case hex digits of the
//          little-endian bytes of the value rounded to single precision,
//          leads separated by ','.
//  f64hex  the same with the 16 digits of the double.
// Hex digits come from the value's bits, byte by byte from the lowest, so
// the text is the same on any host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signals/record_sink.h"

namespace dalvo {

// The text sample formats (the file formats are record_format, writers.h).
enum class sample_format { csv, f32, f32hex, f64hex };

// By its name as the tools take it: "csv", "f32", "f32hex", "f64hex".
std::optional<sample_format> sample_format_named(std::string_view name);
std::string_view sample_format_name(sample_format format);

struct csv_options {
  // Samples that came as single precision (a controller's strip) are written
  // with 9 significant digits, which read back to the same float.
  bool samples_are_float = false;
  // Times with this many decimals, t = k / rate, instead of 17 significant
  // digits of k * (1 / rate). At 256 Hz, 8 decimals are exact.
  std::optional<int> time_decimals;
};

// Turns frames into bytes, remembering how many frames went before (the
// csv times count on). Holds no samples.
class sample_encoder {
 public:
  sample_encoder(sample_format format, const record_header& header,
                 const csv_options& options = {});

  // What comes before the first frame: the csv header line; "" otherwise.
  std::string header_text() const;

  // Appends the bytes of `frames` (whole frames, sample-major) to `out`.
  // With `frame_ends`, the offset in `out` where each frame's bytes end is
  // appended there too (a writer that must stop between frames uses it).
  void append(std::span<const double> frames, std::string& out,
              std::vector<std::size_t>* frame_ends = nullptr);

  sample_format format() const { return format_; }
  std::size_t lead_count() const { return leads_; }

 private:
  sample_format format_;
  csv_options options_;
  double rate_;
  double interval_;
  std::size_t leads_;
  std::vector<std::string> lead_names_;
  std::uint64_t next_frame_ = 0;
};

}  // namespace dalvo
