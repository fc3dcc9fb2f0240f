// frame_receiver: the receiving side of the wire, as a pure state machine.
//
// The pipe thread reads one byte at a time with a 500 ms time-out and hands
// every outcome of a read here: a byte, silence (no byte in time, or end of
// file) or a read error. The machine delimits frames by their type byte,
// checks and decodes them, and says what to log. It owns no thread, clock or
// descriptor, so every framing rule can be tested by feeding it inputs.
//
// Life of a receiver:
//   draining   from the start until the first read that brings no byte:
//              whatever was waiting in the pipe, or arrives without a pause,
//              is thrown away unseen and unlogged;
//   waiting    for a type byte; a byte that is no type is logged and dropped;
//   assembling until the type's frame size has arrived, then decoded whole:
//              a valid frame is handed out, a damaged one logged and dropped.
//              Silence inside a frame drops the partial frame with a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "messaging/messages.h"

namespace dalvo {

// A log line, exactly as it is to be written to standard error; empty when
// there is nothing to say. Fixed size, so that no step allocates.
class log_line {
 public:
  // printf-style; a line longer than the buffer is cut (none of ours is).
  [[gnu::format(printf, 1, 2)]] static log_line format(const char* fmt, ...);

  std::string_view text() const { return {buf_, size_}; }
  bool empty() const { return size_ == 0; }

 private:
  char buf_[96] = {};
  std::size_t size_ = 0;
};

// What a step found wrong with the stream, for a reader that reports more
// than the log line says (the controller's frame scanner).
enum class receiver_fault : std::uint8_t {
  none,
  unknown_type,  // a byte that is no message type where a frame must start
  bad_checksum,  // a whole frame whose bytes do not sum to 0xFF
  bad_content,   // a whole frame that sums right but does not decode
  cut_short,     // silence inside a frame: the partial frame is dropped
};

// What one read outcome produced: at most one decoded frame and one log line,
// and, when something was dropped, what and how much of it.
struct receiver_step {
  std::optional<message> frame;
  log_line log;
  receiver_fault fault = receiver_fault::none;
  std::uint8_t type = 0;      // the dropped frame's type byte, or the unknown byte
  std::int32_t received = 0;  // bytes of the dropped frame that had arrived
  std::int32_t expected = 0;  // the frame size of its type
};

class frame_receiver {
 public:
  // The longest pause allowed between two bytes of one frame, and the wait
  // that ends the start-up drain.
  static constexpr std::int32_t byte_timeout_ms = 500;

  receiver_step on_byte(std::uint8_t byte);
  // No byte within the time-out, a hang-up or end of file.
  receiver_step on_silence();
  receiver_step on_read_error();
  // Takes read_byte_within's result as it stands: 1 a byte, 0 silence,
  // -1 a read error.
  receiver_step on_read(std::int32_t result, std::uint8_t byte);

  // True until the first read that brought no byte.
  bool draining() const { return draining_; }
  // True while part of a frame has arrived.
  bool assembling() const { return received_ > 0; }

 private:
  receiver_step start_frame(std::uint8_t type);
  receiver_step finish_frame();

  bool draining_ = true;
  std::uint8_t buffer_[message_record_size] = {};
  std::int32_t received_ = 0;
  std::int32_t expected_ = 0;
};

}  // namespace dalvo
