// command_handling: what the main thread does with each event it pops.
//
// A pure state machine over the signal state (idle, or a generated signal
// ready to stream) with the synthesis behind a small port: every event goes
// in, the effects to carry out (frames, log lines, spinner, quit request,
// leaving the loop) come out in order. No thread, pipe or clock inside.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "service/effect.h"
#include "service/event_queue.h"
#include "service/signal_streaming.h"

namespace dalvo {

// Samples per generated signal, fixed for the run.
inline constexpr int signal_len = 722;

// The synthesis as the command handling uses it.
class synthesis_port {
 public:
  virtual ~synthesis_port() = default;
  // ecg_set_param: true when all four values were accepted.
  virtual bool set_param(const rate_settings& settings) = 0;
  // call_generate_signal: one run with the current parameters; stores the
  // first min(out.size(), produced) samples and returns how many.
  virtual int generate(std::span<float> out) = 0;
};

class command_handler {
 public:
  explicit command_handler(synthesis_port& synthesis);

  // The initial synthesis parameters, then the start-up announcement.
  effects start();
  // One event popped from the queue.
  effects handle(const event& ev);

  // True while a generated signal waits for the next tick.
  bool signal_ready() const { return signal_ready_; }
  int sent() const { return sent_; }
  std::span<const float> signal() const { return {signal_buf_.get(), signal_len}; }
  const message& startup_message() const { return startup_msg_; }

 private:
  void answer_message(const message& received, effects& out);
  void answer_key(event_type type, effects& out);
  void generate(effects& out);

  synthesis_port& synthesis_;
  std::unique_ptr<float[]> signal_buf_;
  bool signal_ready_ = false;
  int sent_ = 0;
  message startup_msg_{};
  message key_reply_{};
  message reply_{};
  spinner spinner_;
};

}  // namespace dalvo
