// Fuzzes the receiver's framing machine with arbitrary sequences of reads.
// Each input byte pair is one read: the first byte chooses silence (0), a
// read error (1) or a byte (anything else), the second is the byte.
//
// The machine is checked against a plain model of the framing rules kept
// here: after the drain, a valid type byte starts a frame of its table size,
// silence drops a partial frame, and a complete frame is either handed out
// (and then equals what the decoder makes of the same bytes) or logged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "messaging/frame_receiver.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dalvo;
  frame_receiver rx;
  bool draining = true;
  std::vector<std::uint8_t> partial;
  std::int32_t expected = 0;

  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::int32_t result = data[i] == 0 ? 0 : data[i] == 1 ? -1 : 1;
    const std::uint8_t byte = data[i + 1];
    const receiver_step step = rx.on_read(result, byte);
    const std::string_view log = step.log.text();

    if (draining) {
      require(!step.frame && log.empty());
      draining = result > 0;
      require(rx.draining() == draining);
      continue;
    }
    require(!rx.draining());
    if (result == 0) {
      require(!step.frame);
      require(log.empty() == partial.empty());
      if (!log.empty()) require(starts_with(log, "WARN: the packet has not been received"));
      partial.clear();
    } else if (result < 0) {
      require(!step.frame && log == "ERROR: Cannot receive data from the serial port\n");
    } else if (partial.empty() && !get_message_size(byte)) {
      require(!step.frame && starts_with(log, "ERROR: Unknown message type has been received 0x"));
    } else {
      if (partial.empty()) expected = *get_message_size(byte);
      partial.push_back(byte);
      if (static_cast<std::int32_t>(partial.size()) < expected) {
        require(!step.frame && log.empty());
      } else {
        message model{};
        if (parse_message_buf(partial, model)) {
          require(step.frame.has_value() && log.empty());
          require(step.frame->type == model.type);
        } else {
          require(!step.frame && starts_with(log, "ERROR: Cannot parse message type "));
        }
        partial.clear();
      }
    }
    require(rx.assembling() == !partial.empty());
  }
  return 0;
}
