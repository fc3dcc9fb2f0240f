// npy_writer: NPY 1.0 headers and float32 rows.
#include "records/npy_writer.h"

#include <bit>
#include <cstring>

namespace dalvo {

// Builds the pieces of an NPY array as byte strings, without touching a file. npy_f32_header turns
// a shape into the padded preamble, and npy_f32_lead_major turns one record into the float32 data
// that such a preamble describes.
std::string npy_f32_header(std::span<const std::uint64_t> shape) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    dict += std::to_string(shape[i]);
    // A one-element shape keeps a trailing comma, as in (5,), because Python reads (5) as a number
    // and not a tuple.
    if (i + 1 < shape.size() || shape.size() == 1) dict += ",";
    if (i + 1 < shape.size()) dict += " ";
  }
  dict += "), }";
  constexpr std::size_t prefix = 10;  // magic (6), version (2), length (2)
  std::size_t total = prefix + dict.size() + 1;
  // Rounds up to a multiple of 64: shape (3, 1, 2560) gives a 65-byte dict, so 76 becomes 128 and
  // 52 spaces are added before the newline.
  total = (total + 63) / 64 * 64;
  dict.append(total - prefix - dict.size() - 1, ' ');
  dict += '\n';
  std::string out = "\x93NUMPY";
  out += '\x01';
  out += '\x00';
  const auto length = static_cast<std::uint16_t>(dict.size());
  out += static_cast<char>(length & 0xff);
  out += static_cast<char>(length >> 8);
  return out + dict;
}

std::string npy_f32_lead_major(const record_view& view) {
  const std::size_t leads = view.lead_count();
  const std::size_t samples = view.sample_count();
  std::string bytes(leads * samples * 4, '\0');
  char* at = bytes.data();
  for (std::size_t j = 0; j < leads; ++j) {
    for (std::size_t k = 0; k < samples; ++k) {
      auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(view.samples[k * leads + j]));
      // Shifting sends the low byte first whatever the host's byte order: 1.0f, 0x3f800000, is
      // written 00 00 80 3f.
      for (int b = 0; b < 4; ++b) *at++ = static_cast<char>((bits >> (8 * b)) & 0xff);
    }
  }
  return bytes;
}

}  // namespace dalvo
