// Fuzzes dalvo-ctl's frame scanner with arbitrary streams and pauses. Each
// input byte pair is one step: the first byte chooses a pause in the stream
// (0) or a byte (anything else), the second is the byte.
//
// The events are checked against a plain model of the framing kept here: a
// byte that is no type where a frame must start is a stray byte; a type
// byte starts a frame of its table size; a pause drops a partial frame as
// truncated, saying how much of it had come; a complete frame is handed out
// when the decoder takes it (and encodes back to the same bytes), otherwise
// rejected, with a bad checksum told from bad content.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_scanner.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dalvo;
  using kind = scan_event::kind;
  frame_scanner scanner;
  std::vector<std::uint8_t> partial;
  std::int32_t expected = 0;

  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const bool pause = data[i] == 0;
    const std::uint8_t byte = data[i + 1];
    if (pause) {
      const std::optional<scan_event> e = scanner.cut();
      require(e.has_value() == !partial.empty());
      if (e) {
        require(e->what == kind::truncated && e->byte == partial.front());
        require(e->received == static_cast<std::int32_t>(partial.size()));
        require(e->expected == expected && e->received < e->expected);
      }
      partial.clear();
    } else {
      const std::optional<scan_event> e = scanner.push(byte);
      if (partial.empty() && !get_message_size(byte)) {
        require(e && e->what == kind::stray_byte && e->byte == byte);
      } else {
        if (partial.empty()) expected = *get_message_size(byte);
        partial.push_back(byte);
        if (static_cast<std::int32_t>(partial.size()) < expected) {
          require(!e.has_value());
        } else {
          require(e.has_value() && e->byte == partial.front());
          require(e->received == expected && e->expected == expected);
          message model{};
          if (parse_message_buf(partial, model)) {
            require(e->what == kind::frame && e->msg.type == model.type);
            std::array<std::uint8_t, message_record_size> again{};
            std::memcpy(again.data(), partial.data(), partial.size());
            std::int32_t len = -1;
            require(fill_message_buf(e->msg, again, len) && len == expected);
            require(std::memcmp(again.data(), partial.data(), partial.size()) == 0);
          } else {
            std::uint8_t sum = 0;
            for (std::uint8_t b : partial) sum = static_cast<std::uint8_t>(sum + b);
            require(e->what == kind::rejected && e->checksum_ok == (sum == 0xFF));
          }
          partial.clear();
        }
      }
    }
    require(scanner.mid_frame() == !partial.empty());
  }
  return 0;
}
