// sample_text: frames as csv rows, raw floats or hex words.
#include "records/sample_text.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace dalvo {
namespace {

// "%.17g" of v followed by `end`. std::to_chars with a precision is defined
// as printf's conversion in the C locale, so the text is the same, only made
// without parsing a format for every number.
void append_round_trip(std::string& out, double v, char end) {
  // One byte is kept back from to_chars for `end`, which is stored right at `last`; to_chars
  // writes no terminating NUL, so nothing has to be overwritten.
  char text[40];
  const auto [last, error] =
      std::to_chars(text, text + sizeof text - 1, v, std::chars_format::general, 17);
  (void)error;  // 40 characters hold any double at 17 digits
  *last = end;
  out.append(text, static_cast<std::size_t>(last + 1 - text));
}

// `format` must take an int precision and then a double, as "%.*f" and "%.*g" do. The buffer is
// far larger than above because fixed notation writes out every integer digit, over 300 for the
// largest doubles.
void append_printf(std::string& out, const char* format, int precision, double v, char end) {
  char text[400];
  int n = std::snprintf(text, sizeof text - 1, format, precision, v);
  // A failed or truncated conversion leaves the field empty, but `end` still follows, so the row
  // keeps its number of columns.
  if (n < 0 || n > static_cast<int>(sizeof text) - 2) n = 0;
  text[n] = end;
  out.append(text, static_cast<std::size_t>(n + 1));
}

// `Bits` must be unsigned, so that the shifts bring in zeros. The float 1.0 has the bits
// 0x3f800000 and comes out as "0000803f".
template <class Bits>
void append_little_endian_hex(std::string& out, Bits bits, char end) {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < sizeof(Bits); ++i) {
    const auto byte = static_cast<unsigned>((bits >> (8 * i)) & 0xff);
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  }
  out += end;
}

void append_f32(std::string& out, double v) {
  const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
  for (int b = 0; b < 4; ++b) out += static_cast<char>((bits >> (8 * b)) & 0xff);
}

}  // namespace

std::optional<sample_format> sample_format_named(std::string_view name) {
  if (name == "csv") return sample_format::csv;
  if (name == "f32") return sample_format::f32;
  if (name == "f32hex") return sample_format::f32hex;
  if (name == "f64hex") return sample_format::f64hex;
  return std::nullopt;
}

std::string_view sample_format_name(sample_format format) {
  switch (format) {
    case sample_format::csv:
      return "csv";
    case sample_format::f32:
      return "f32";
    case sample_format::f32hex:
      return "f32hex";
    case sample_format::f64hex:
      return "f64hex";
  }
  return "csv";
}

// The names are copied, so `header` need not outlive the encoder. The rate and the lead count are
// both divisors here or in append, so neither may be 0.
sample_encoder::sample_encoder(sample_format format, const record_header& header,
                               const csv_options& options)
    : format_(format),
      options_(options),
      rate_(header.rate),
      interval_(1.0 / header.rate),
      leads_(header.lead_count()),
      lead_names_(header.leads) {}

std::string sample_encoder::header_text() const {
  if (format_ != sample_format::csv) return {};
  if (lead_names_.empty()) return "time_s,ecg_mv\n";
  std::string text = "time_s";
  for (const std::string& name : lead_names_) text += "," + name;
  return text + "\n";
}

// `next_frame_` carries over between calls, so a record may come in blocks of any size, provided
// they come in order and each once.
void sample_encoder::append(std::span<const double> frames, std::string& out,
                            std::vector<std::size_t>* frame_ends) {
  // The division rounds down: values after the last whole frame are neither written nor kept for
  // the next call.
  const std::size_t count = frames.size() / leads_;
  for (std::size_t i = 0; i < count; ++i, ++next_frame_) {
    const std::span<const double> frame = frames.subspan(i * leads_, leads_);
    switch (format_) {
      case sample_format::csv: {
        // The two branches are not interchangeable: k / rate rounds once, k * (1 / rate) twice, so
        // their last digits can differ. At 256 Hz with 8 decimals, frame 3 is "0.01171875".
        if (options_.time_decimals)
          append_printf(out, "%.*f", *options_.time_decimals,
                        static_cast<double>(next_frame_) / rate_, ',');
        else
          append_round_trip(out, static_cast<double>(next_frame_) * interval_, ',');
        for (std::size_t j = 0; j < leads_; ++j) {
          const char end = j + 1 == leads_ ? '\n' : ',';
          if (options_.samples_are_float)
            append_printf(out, "%.*g", 9, frame[j], end);
          else
            append_round_trip(out, frame[j], end);
        }
        break;
      }
      case sample_format::f32:
        for (double v : frame) append_f32(out, v);
        break;
      case sample_format::f32hex:
        for (std::size_t j = 0; j < leads_; ++j)
          append_little_endian_hex(out, std::bit_cast<std::uint32_t>(static_cast<float>(frame[j])),
                                   j + 1 == leads_ ? '\n' : ',');
        break;
      case sample_format::f64hex:
        for (std::size_t j = 0; j < leads_; ++j)
          append_little_endian_hex(out, std::bit_cast<std::uint64_t>(frame[j]),
                                   j + 1 == leads_ ? '\n' : ',');
        break;
    }
    // Offsets count from the start of `out`, including what it held before: two single-lead f32
    // frames appended to 10 bytes give 14 and 18.
    if (frame_ends) frame_ends->push_back(out.size());
  }
}

}  // namespace dalvo
