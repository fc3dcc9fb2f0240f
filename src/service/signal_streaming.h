// signal_streaming: one transfer of a ready signal to the controller.
//
// A tick that finds a signal ready sends all of it at once: a spinner step on
// standard output, then chunks of at most 128 samples (each announced by a
// debug line), then MSG_DONE. With 722 samples that is six chunks, the last
// holding 82.
#pragma once

#include <cstdint>
#include <span>

#include "service/effect.h"

namespace dalvo {

// The progress spinner: '|', '/', '-', '\' and round again, for the whole run.
class spinner {
 public:
  char next();

 private:
  std::uint8_t index_ = 0;
};

// Appends the effects of one transfer of `signal`, starting at sample `sent`,
// to `out`.
void stream_signal(std::span<const float> signal, int sent, spinner& spin, effects& out);

// The chunk that starts at sample `offset` (a multiple of 128).
message signal_chunk(std::span<const float> signal, int offset);

}  // namespace dalvo
