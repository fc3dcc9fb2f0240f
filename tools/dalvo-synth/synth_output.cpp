// Formatting the samples. Hex digits are produced from the value's bits,
// byte by byte from the lowest, so the text is the same on any host.
#include "synth_output.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dalvo::synth {
namespace {

// Turns samples into text and hands it on in blocks. format_signal appends one line per sample to
// a single string through the append functions, calls put once that string reaches block_size, and
// calls it again for any remainder. The string is reused afterwards, so put must write or copy the
// text before it returns.
constexpr std::size_t block_size = 1 << 16;

template <class Bits>
void append_little_endian_hex(std::string& out, Bits bits) {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < sizeof(Bits); ++i) {
    // Shifting by 8 * i takes the lowest byte first: 1.0 in single precision has the bits
    // 0x3f800000 and comes out as 0000803f.
    const auto byte = static_cast<unsigned>((bits >> (8 * i)) & 0xff);
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  }
  out += '\n';
}

}  // namespace

void append_csv_row(std::string& out, double t, double v) {
  char row[64];
  const int n = std::snprintf(row, sizeof row, "%.17g,%.17g\n", t, v);
  out.append(row, static_cast<std::size_t>(n));
}

void append_f32hex(std::string& out, double v) {
  append_little_endian_hex(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
}

void append_f64hex(std::string& out, double v) {
  append_little_endian_hex(out, std::bit_cast<std::uint64_t>(v));
}

void format_signal(std::span<const double> samples, double interval, output_format format,
                   const std::function<void(std::string_view)>& put) {
  std::string block;
  block.reserve(block_size + 64);
  if (format == output_format::csv) block += "time_s,ecg_mv\n";
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const double v = samples[k];
    switch (format) {
      case output_format::csv:
        append_csv_row(block, static_cast<double>(k) * interval, v);
        break;
      case output_format::f32hex:
        append_f32hex(block, v);
        break;
      case output_format::f64hex:
        append_f64hex(block, v);
        break;
      case output_format::f32:  // binary: written by the record writers' f32 encoder
        break;
    }
    if (block.size() >= block_size) {
      put(block);
      block.clear();
    }
  }
  if (!block.empty()) put(block);
}

}  // namespace dalvo::synth
