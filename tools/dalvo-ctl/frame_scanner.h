// frame_scanner: cuts the byte stream from the service into frames.
//
// The type byte alone fixes a frame's length, so the scanner collects that
// many bytes and hands them to the project's decoder. A byte that is no
// message type where a frame must start is reported and skipped, so the
// scanner finds the next frame by itself; a frame the decoder rejects (a bad
// checksum, or signal data claiming more samples than a frame holds) is
// reported whole. Pure: no descriptor and no clock (the caller decides what
// a pause in the middle of a frame means).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "messaging/messages.h"

namespace dalvo {

struct scan_event {
  enum class kind { frame, rejected, stray_byte, truncated };
  kind what = kind::frame;
  message msg{};              // kind::frame: the decoded frame
  std::uint8_t byte = 0;      // the type byte (rejected, truncated) or the stray byte
  std::int32_t received = 0;  // bytes of the frame that arrived
  std::int32_t expected = 0;  // the frame size of its type
  bool checksum_ok = false;   // rejected: whether the bytes summed right
};

class frame_scanner {
 public:
  // One byte of the stream; an event when it completes or rejects something.
  std::optional<scan_event> push(std::uint8_t byte);
  // The stream paused or ended: the frame under way, if any, is dropped and
  // reported as truncated.
  std::optional<scan_event> cut();
  bool mid_frame() const { return !buffer_.empty(); }

 private:
  std::vector<std::uint8_t> buffer_;
  std::int32_t expected_ = 0;
};

}  // namespace dalvo
