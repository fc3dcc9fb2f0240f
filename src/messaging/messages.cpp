// messages: encoding and decoding of the frames that cross the two pipes.
//
// A frame is copied byte for byte between the wire and the record: numbers
// travel in the processor's own (little-endian) order with no conversion, so
// a double or float survives a round trip bit for bit, NaN payloads and
// negative zero included.
#include "messaging/messages.h"

#include <bit>
#include <cstring>

namespace dalvo {

static_assert(std::endian::native == std::endian::little,
              "frames carry numbers in little-endian order, copied unchanged");

namespace {

constexpr std::uint8_t highest_type = MSG_SIGNAL_DATA;
constexpr std::size_t signal_samples_offset = 3;

std::uint8_t sum_of_bytes(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return sum;
}

// Writes the payload of `msg` from offset 1 and returns the offset of the
// checksum byte, which is also the number of bytes the checksum covers.
std::size_t write_payload(const message& msg, std::uint8_t* out) {
  std::uint8_t* payload = out + 1;
  switch (msg.type) {
    case MSG_VERSION:
      payload[0] = msg.data.version.major;
      payload[1] = msg.data.version.minor;
      payload[2] = msg.data.version.patch;
      break;
    case MSG_STARTUP:
      std::memcpy(payload, msg.data.startup.text, sizeof msg.data.startup.text);
      break;
    case MSG_SET_SIGNAL: {
      const message_set_signal& s = msg.data.set_signal;
      std::memcpy(payload + 0, &s.hr, sizeof(double));
      std::memcpy(payload + 8, &s.lf, sizeof(double));
      std::memcpy(payload + 16, &s.hf, sizeof(double));
      std::memcpy(payload + 24, &s.ratio, sizeof(double));
      break;
    }
    case MSG_SIGNAL_DATA: {
      const message_signal_data& d = msg.data.signal_data;
      payload[0] = d.index;
      payload[1] = d.count;
      // Only the valid samples are written; the rest of the sample area keeps
      // whatever the buffer held and is covered by the checksum all the same.
      std::memcpy(out + signal_samples_offset, d.samples, sizeof(float) * d.count);
      break;
    }
    default:
      break;
  }
  return static_cast<std::size_t>(message_sizes[msg.type]) - 1;
}

void read_payload(const std::uint8_t* frame, message& msg) {
  const std::uint8_t* payload = frame + 1;
  switch (msg.type) {
    case MSG_VERSION:
      msg.data.version = {payload[0], payload[1], payload[2]};
      break;
    case MSG_STARTUP:
      std::memcpy(msg.data.startup.text, payload, sizeof msg.data.startup.text);
      break;
    case MSG_SET_SIGNAL: {
      message_set_signal& s = msg.data.set_signal;
      std::memcpy(&s.hr, payload + 0, sizeof(double));
      std::memcpy(&s.lf, payload + 8, sizeof(double));
      std::memcpy(&s.hf, payload + 16, sizeof(double));
      std::memcpy(&s.ratio, payload + 24, sizeof(double));
      break;
    }
    case MSG_SIGNAL_DATA: {
      message_signal_data& d = msg.data.signal_data;
      d.index = payload[0];
      d.count = payload[1];
      std::memcpy(d.samples, frame + signal_samples_offset, sizeof(float) * d.count);
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::optional<std::int32_t> get_message_size(std::uint8_t type) {
  if (type > highest_type) return std::nullopt;
  return message_sizes[type];
}

bool fill_message_buf(const message& msg, std::span<std::uint8_t> buf, std::int32_t& len) {
  if (buf.data() == nullptr || buf.size() < message_record_size) return false;
  len = 0;
  if (msg.type > highest_type) return false;
  // A chunk that claims more samples than the record holds would make us read
  // past the record; nobody may put such a frame on the wire.
  if (msg.type == MSG_SIGNAL_DATA && msg.data.signal_data.count > signal_chunk_samples) {
    return false;
  }
  const std::size_t checksum_at = write_payload(msg, buf.data());
  buf[0] = msg.type;
  buf[checksum_at] = static_cast<std::uint8_t>(~sum_of_bytes(buf.first(checksum_at)));
  len = static_cast<std::int32_t>(checksum_at + 1);
  return true;
}

bool parse_message_buf(std::span<const std::uint8_t> frame, message& msg) {
  if (frame.empty()) return false;
  if (sum_of_bytes(frame) != 0xFF) return false;
  const std::uint8_t type = frame[0];
  if (type > highest_type) return false;
  if (frame.size() != static_cast<std::size_t>(message_sizes[type])) return false;
  // The count byte is sent data: a chunk claiming more than 128 samples
  // describes more than its 516 bytes hold and is refused, not truncated.
  if (type == MSG_SIGNAL_DATA && frame[2] > signal_chunk_samples) return false;
  msg.type = type;
  read_payload(frame.data(), msg);
  return true;
}

}  // namespace dalvo
