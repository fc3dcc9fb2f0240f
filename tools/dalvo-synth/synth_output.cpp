// Formatting the samples. Hex digits are produced from the value's bits,
// byte by byte from the lowest, so the text is the same on any host.
#include "synth_output.h"

#include <bit>

namespace dalvo::synth {
namespace {

template <class Bits>
void put_little_endian_hex(std::FILE* out, Bits bits) {
  static constexpr char digits[] = "0123456789abcdef";
  char line[2 * sizeof(Bits) + 1];
  for (std::size_t i = 0; i < sizeof(Bits); ++i) {
    const auto byte = static_cast<unsigned>((bits >> (8 * i)) & 0xff);
    line[2 * i] = digits[byte >> 4];
    line[2 * i + 1] = digits[byte & 0xf];
  }
  line[2 * sizeof(Bits)] = '\n';
  std::fwrite(line, 1, sizeof line, out);
}

}  // namespace

bool write_signal(std::FILE* out, const ecg_signal& signal, std::uint64_t count,
                  output_format format) {
  const auto samples = signal.view().first(count);
  if (format == output_format::csv) std::fputs("time_s,ecg_mv\n", out);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const double v = samples[k];
    switch (format) {
      case output_format::csv:
        std::fprintf(out, "%.17g,%.17g\n", static_cast<double>(k) * signal.interval, v);
        break;
      case output_format::f32hex:
        put_little_endian_hex(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
        break;
      case output_format::f64hex:
        put_little_endian_hex(out, std::bit_cast<std::uint64_t>(v));
        break;
    }
  }
  return std::ferror(out) == 0;
}

}  // namespace dalvo::synth
