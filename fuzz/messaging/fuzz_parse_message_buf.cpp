// Fuzzes the frame decoder with arbitrary byte strings. A frame it accepts
// must be a well-formed frame of its type, and encoding the decoded record
// again (over a copy of the input, since unused sample bytes are left as the
// buffer holds them) must give back exactly the input.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "messaging/messages.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dalvo;
  message m;
  std::memset(&m, 0xA5, sizeof m);
  if (!parse_message_buf(std::span(data, size), m)) return 0;

  require(size >= 2);
  require(m.type == data[0]);
  require(get_message_size(m.type) == static_cast<std::int32_t>(size));
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  require(sum == 0xFF);
  if (m.type == MSG_SIGNAL_DATA) require(m.data.signal_data.count <= signal_chunk_samples);

  std::array<std::uint8_t, message_record_size> again{};
  std::memcpy(again.data(), data, size);
  std::int32_t len = -1;
  require(fill_message_buf(m, again, len));
  require(len == static_cast<std::int32_t>(size));
  require(std::memcmp(again.data(), data, size) == 0);
  return 0;
}
