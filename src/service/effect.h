// effect: one thing the main thread must do after handling an event.
//
// The command handling and the streaming are pure: they return the effects of
// an event in order (log lines, frames, the spinner, the quit request) and
// the main loop carries them out. Tests compare the effects directly.
#pragma once

#include <string>
#include <vector>

#include "messaging/messages.h"

namespace dalvo {

enum class effect_kind {
  log,             // write `text` to standard error
  send,            // send `frame`; a failed send is reported with the short-write line
  send_unchecked,  // send `frame` and ignore the result (the start-up announcement)
  spinner,         // write `text` to standard output and flush it
  request_quit,    // the service is quitting: take the shutdown latch's last step
  leave_loop,      // the Pipe thread has ended: leave the main loop and shut down
};

struct effect {
  effect_kind kind;
  message frame{};
  std::string text;
};

using effects = std::vector<effect>;

inline effect log_effect(std::string text) { return {effect_kind::log, {}, std::move(text)}; }
inline effect send_effect(const message& m) { return {effect_kind::send, m, {}}; }

}  // namespace dalvo
