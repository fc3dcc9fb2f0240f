// frames: building the frames a service would send, for the tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "messaging/messages.h"

namespace dalvo::test {

// Returns just the len bytes the encoder wrote, not the whole buffer. A message that cannot be
// encoded throws, so a test never goes on with an empty frame by mistake.
inline std::vector<std::uint8_t> frame_of(const message& msg) {
  std::uint8_t buf[message_record_size] = {};
  std::int32_t len = 0;
  if (!fill_message_buf(msg, buf, len)) throw std::runtime_error("cannot encode");
  return {buf, buf + len};
}

inline std::vector<std::uint8_t> bare_frame(std::uint8_t type) {
  message msg{};
  msg.type = type;
  return frame_of(msg);
}

inline std::vector<std::uint8_t> version_frame() {
  message msg{};
  msg.type = MSG_VERSION;
  msg.data.version = VERSION;
  return frame_of(msg);
}

inline std::vector<std::uint8_t> startup_frame() {
  message msg{};
  msg.type = MSG_STARTUP;
  // Copies nine characters and no terminator; the text field is of fixed length.
  for (int i = 0; i < 9; ++i) msg.data.startup.text[i] = startup_text[i];
  return frame_of(msg);
}

// Chunk `index` of a 722-sample signal whose sample k is k / 1000 mV.
inline std::vector<std::uint8_t> chunk_frame(int index, int count = -1) {
  message msg{};
  msg.type = MSG_SIGNAL_DATA;
  msg.data.signal_data.index = static_cast<std::uint8_t>(index);
  // 722 samples are five chunks of 128 and a last one of 82.
  const int natural = index < 5 ? 128 : 82;
  // A negative count stands for the natural one, so 0 can ask for an empty chunk. A count passed
  // in must not exceed the 128 samples a chunk has room for.
  msg.data.signal_data.count = static_cast<std::uint8_t>(count < 0 ? natural : count);
  // Values run on across chunks: sample 0 of chunk 2 is 256 / 1000 = 0.256, so a chunk lost or
  // swapped shows in the joined signal.
  for (int s = 0; s < msg.data.signal_data.count; ++s)
    msg.data.signal_data.samples[s] = static_cast<float>(index * 128 + s) / 1000.0f;
  return frame_of(msg);
}

inline std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The whole stream after a MSG_GENERATE: MSG_OK, six chunks, MSG_DONE.
inline std::vector<std::uint8_t> signal_stream() {
  std::vector<std::uint8_t> all = bare_frame(MSG_OK);
  // With the two bare frames around them, the chunks make a stream of 2 + 6 * 516 + 2 = 3100
  // bytes.
  for (int i = 0; i < 6; ++i) {
    const auto c = chunk_frame(i);
    all.insert(all.end(), c.begin(), c.end());
  }
  const auto done = bare_frame(MSG_DONE);
  all.insert(all.end(), done.begin(), done.end());
  return all;
}

}  // namespace dalvo::test
