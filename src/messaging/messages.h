// messages: the frame format spoken over the two pipes.
//
// Every frame is a type byte, a payload whose length the type alone fixes,
// and a checksum byte (the complement of the 8-bit sum of the bytes before
// it). This module converts between frames and the decoded `message` record.
// It does no I/O, no allocation and no locking; all calls are reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/rate_settings.h"
#include "common/version.h"

namespace dalvo {

enum : std::uint8_t {
  MSG_OK = 0,
  MSG_ERROR = 1,
  MSG_ABORT = 2,
  MSG_DONE = 3,
  MSG_GET_VERSION = 4,
  MSG_VERSION = 5,
  MSG_STARTUP = 6,
  MSG_SET_SIGNAL = 7,
  MSG_GENERATE = 8,
  MSG_SIGNAL_DATA = 9,
};
// A reply slot holding MSG_NONE has nothing to send; it never reaches the wire.
inline constexpr std::uint8_t MSG_NONE = 10;

inline constexpr int signal_chunk_samples = 128;

// Frame size of every type, indexed by the type byte: type byte, payload and
// checksum. A receiver learns a frame's length from its first byte alone.
inline constexpr std::int32_t message_sizes[10] = {2, 2, 2, 2, 2, 5, 11, 34, 2, 516};

struct message_version {
  std::uint8_t major, minor, patch;
};
struct message_startup {
  char text[9];  // no terminator
};
using message_set_signal = rate_settings;
struct message_signal_data {
  std::uint8_t index;
  std::uint8_t count;  // valid samples, at most 128
  float samples[signal_chunk_samples];
};

struct message {
  std::uint8_t type;
  union alignas(double) payload {
    message_version version;
    message_startup startup;
    message_set_signal set_signal;
    message_signal_data signal_data;
  } data;
};
// Also the size of every frame buffer in the system.
inline constexpr std::uint32_t message_record_size = 528;
static_assert(sizeof(message) == message_record_size);

inline constexpr message_version VERSION{version_major, version_minor, version_patch};
inline constexpr char startup_text[9] = {'N', 'U', 'R', '-', 'D', 'A', 'L', 'V', 'O'};

// The frame size of a type 0..9; nothing for any other byte.
std::optional<std::int32_t> get_message_size(std::uint8_t type);

// Encodes `msg` into `buf`. Returns false, leaving `len` alone, when the
// buffer is missing or shorter than 528 bytes; sets `len` to 0 and returns
// false for a type above 9 or for signal data with a count above 128;
// otherwise writes the whole frame, sets `len` to its size and returns true.
bool fill_message_buf(const message& msg, std::span<std::uint8_t> buf, std::int32_t& len);

// Decodes one complete frame. Checks, in this order: at least one byte, the
// checksum, the type, the length against the type's size (and, for signal
// data, a count of at most 128). Writes only `type` and the member of the
// decoded type; after false the record's content must not be used.
bool parse_message_buf(std::span<const std::uint8_t> frame, message& msg);

}  // namespace dalvo
