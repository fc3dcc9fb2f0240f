// frame_receiver: framing by type byte, with the receiver's log lines.
#include "messaging/frame_receiver.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <span>

#include "common/diagnostics.h"

namespace dalvo {

namespace {

// Every frame fits the receive buffer, so assembling can never overrun it.
constexpr bool every_frame_fits() {
  for (std::int32_t size : message_sizes) {
    if (size > static_cast<std::int32_t>(message_record_size)) return false;
  }
  return true;
}
static_assert(every_frame_fits());

}  // namespace

log_line log_line::format(const char* fmt, ...) {
  log_line line;
  std::va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(line.buf_, sizeof line.buf_, fmt, args);
  va_end(args);
  // vsnprintf returns the length the whole line would need, so 120 is stored as 95, the characters
  // that fit before the terminator; a negative result leaves the line empty.
  line.size_ = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof line.buf_ - 1);
  return line;
}

receiver_step frame_receiver::on_read(std::int32_t result, std::uint8_t byte) {
  if (result > 0) return on_byte(byte);
  if (result == 0) return on_silence();
  return on_read_error();
}

receiver_step frame_receiver::on_byte(std::uint8_t byte) {
  if (draining_) return {};
  if (received_ == 0) return start_frame(byte);
  // Stays in bounds because expected_ never exceeds the buffer size and the frame is finished as
  // soon as received_ reaches it.
  buffer_[received_++] = byte;
  if (received_ == expected_) return finish_frame();
  return {};
}

receiver_step frame_receiver::on_silence() {
  receiver_step step;
  if (draining_) {
    draining_ = false;
  } else if (received_ > 0) {
    step.fault = receiver_fault::cut_short;
    step.type = buffer_[0];
    step.received = received_;
    step.expected = expected_;
    received_ = 0;
    expected_ = 0;
    step.log = log_line::format("%s", log_lines::frame_cut_short);
  }
  return step;
}

receiver_step frame_receiver::on_read_error() {
  receiver_step step;
  if (draining_) {
    // A failed read ends the drain just as silence does, and without a log line.
    draining_ = false;
  } else {
    // The partial frame stays: the next byte may still complete it.
    step.log = log_line::format("%s", log_lines::read_failed);
  }
  return step;
}

receiver_step frame_receiver::start_frame(std::uint8_t type) {
  receiver_step step;
  const std::optional<std::int32_t> size = get_message_size(type);
  if (!size) {
    step.fault = receiver_fault::unknown_type;
    step.type = type;
    step.log = log_line::format(log_lines::unknown_type, unsigned{type}, int{type});
    // received_ is still 0, so the next byte is tried as a type in turn; this is how the receiver
    // finds its place again after stray bytes.
    return step;
  }
  buffer_[0] = type;
  received_ = 1;
  // The count includes the type byte already stored: for MSG_VERSION it is 5, so four more bytes
  // complete the frame.
  expected_ = *size;
  return step;  // every frame has at least two bytes
}

receiver_step frame_receiver::finish_frame() {
  receiver_step step;
  message decoded{};
  if (parse_message_buf(std::span(buffer_, static_cast<std::size_t>(expected_)), decoded)) {
    step.frame = decoded;
  } else {
    // The parser only says no, so the sum is taken again to find out why. Type and length are
    // already right here, so a sum of 0xFF leaves only the content, such as a signal chunk with a
    // count of 129.
    std::uint8_t sum = 0;
    for (std::int32_t i = 0; i < expected_; ++i) sum = static_cast<std::uint8_t>(sum + buffer_[i]);
    step.fault = sum == 0xFF ? receiver_fault::bad_content : receiver_fault::bad_checksum;
    step.type = buffer_[0];
    step.received = step.expected = expected_;
    step.log = log_line::format(log_lines::cannot_parse, int{buffer_[0]});
  }
  // Reset for good and damaged frames alike, so the next byte is read as a type.
  received_ = 0;
  expected_ = 0;
  return step;
}

}  // namespace dalvo
