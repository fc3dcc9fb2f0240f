// frame_scanner: framing of the incoming byte stream.
#include "frame_scanner.h"

namespace dalvo {

std::optional<scan_event> frame_scanner::push(std::uint8_t byte) {
  if (buffer_.empty()) {
    const std::optional<std::int32_t> size = get_message_size(byte);
    if (!size) {
      scan_event stray;
      stray.what = scan_event::kind::stray_byte;
      stray.byte = byte;
      return stray;
    }
    expected_ = *size;
  }
  buffer_.push_back(byte);
  if (static_cast<std::int32_t>(buffer_.size()) < expected_) return std::nullopt;

  scan_event done;
  done.byte = buffer_.front();
  done.received = done.expected = expected_;
  if (!parse_message_buf(buffer_, done.msg)) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : buffer_) sum = static_cast<std::uint8_t>(sum + b);
    done.what = scan_event::kind::rejected;
    done.checksum_ok = sum == 0xFF;
  }
  buffer_.clear();
  expected_ = 0;
  return done;
}

std::optional<scan_event> frame_scanner::cut() {
  if (buffer_.empty()) return std::nullopt;
  scan_event dropped;
  dropped.what = scan_event::kind::truncated;
  dropped.byte = buffer_.front();
  dropped.received = static_cast<std::int32_t>(buffer_.size());
  dropped.expected = expected_;
  buffer_.clear();
  expected_ = 0;
  return dropped;
}

}  // namespace dalvo
