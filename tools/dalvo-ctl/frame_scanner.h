// frame_scanner: cuts the byte stream from the service into frames.
//
// The framing is the messaging layer's own receiver, the one the service
// runs on its input, so the two ends of the wire cannot disagree on where a
// frame begins, how long it is or when it is damaged. This adapter turns
// the receiver's steps into events a controller reports: a frame, a byte
// that is no message type where a frame must start (skipped, so the next
// frame is found by itself), a whole frame the decoder rejects (telling a
// bad checksum from bad content), or a frame cut short by a pause. Pure: no
// descriptor and no clock (the caller decides what a pause in the middle of
// a frame means). The receiver's start-up drain is the service's rule, not
// a controller's: a scanner starts ready.
#pragma once

#include <cstdint>
#include <optional>

#include "messaging/frame_receiver.h"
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
  frame_scanner();
  // One byte of the stream; an event when it completes or rejects something.
  std::optional<scan_event> push(std::uint8_t byte);
  // The stream paused or ended: the frame under way, if any, is dropped and
  // reported as truncated.
  std::optional<scan_event> cut();
  bool mid_frame() const { return receiver_.assembling(); }

 private:
  frame_receiver receiver_;
};

}  // namespace dalvo
