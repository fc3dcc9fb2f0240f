// frame_scanner: the receiver's steps as the controller's stream events.
#include "frame_scanner.h"

namespace dalvo {
namespace {

std::optional<scan_event> event_of(const receiver_step& step) {
  scan_event event;
  event.byte = step.type;
  event.received = step.received;
  event.expected = step.expected;
  switch (step.fault) {
    case receiver_fault::none:
      if (!step.frame) return std::nullopt;
      event.what = scan_event::kind::frame;
      event.msg = *step.frame;
      event.byte = step.frame->type;
      event.received = event.expected = get_message_size(event.byte).value_or(0);
      return event;
    case receiver_fault::unknown_type:
      event.what = scan_event::kind::stray_byte;
      return event;
    case receiver_fault::bad_checksum:
    case receiver_fault::bad_content:
      event.what = scan_event::kind::rejected;
      event.checksum_ok = step.fault == receiver_fault::bad_content;
      return event;
    case receiver_fault::cut_short:
      event.what = scan_event::kind::truncated;
      return event;
  }
  return std::nullopt;
}

}  // namespace

frame_scanner::frame_scanner() {
  // A pause before the first byte is all it takes to end the drain.
  receiver_.on_silence();
}

std::optional<scan_event> frame_scanner::push(std::uint8_t byte) {
  return event_of(receiver_.on_byte(byte));
}

std::optional<scan_event> frame_scanner::cut() { return event_of(receiver_.on_silence()); }

}  // namespace dalvo
