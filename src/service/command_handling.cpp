// The dialogue with the controller and the operator's keys.
#include "service/command_handling.h"

#include <algorithm>
#include <new>

#include "common/diagnostics.h"
#include "common/fatal_check.h"
#include "service/log.h"

namespace dalvo {
namespace {

// The message is zeroed first, so any part of it that the text does not cover goes out as zeros.
message startup_announcement() {
  message m{};
  m.type = MSG_STARTUP;
  std::copy(std::begin(startup_text), std::end(startup_text), m.data.startup.text);
  return m;
}

// MSG_NONE marks a reply that is not to be sent; answer_message tests for it at its end.
message cleared_reply() {
  message m{};
  m.type = MSG_NONE;
  return m;
}

}  // namespace

// The nothrow form returns null instead of throwing, which lets fatal_check handle a failed
// allocation. The trailing () zeroes the samples, so signal() is readable before the first run.
command_handler::command_handler(synthesis_port& synthesis)
    : synthesis_(synthesis), signal_buf_(new (std::nothrow) float[signal_len]()) {
  fatal_check(signal_buf_ != nullptr, fatal_sites::signal_buffer);
  startup_msg_ = startup_announcement();
  key_reply_ = startup_msg_;
}

effects command_handler::start() {
  synthesis_.set_param(start_up_rates);
  return {{effect_kind::send_unchecked, startup_msg_, {}}};
}

// A tick consumes the waiting signal: it is streamed once, and later ticks do nothing until
// another run succeeds. `quit` from the pipe leaves the loop, whereas the keyboard's only requests
// the shutdown.
effects command_handler::handle(const event& ev) {
  effects out;
  switch (ev.source) {
    case event_source::alarm:
      if (signal_ready_) {
        stream_signal(signal(), sent_, spinner_, out);
        sent_ = signal_len;
        signal_ready_ = false;
      }
      break;
    case event_source::pipe:
      if (ev.type == event_type::frame_received) answer_message(ev.frame, out);
      if (ev.type == event_type::quit) out.push_back({effect_kind::leave_loop, {}, {}});
      break;
    case event_source::keyboard:
      answer_key(ev.type, out);
      break;
  }
  return out;
}

void command_handler::answer_message(const message& received, effects& out) {
  // Clearing first keeps the previous answer's type and data out of this one, and leaves a dropped
  // message without a reply.
  reply_ = cleared_reply();
  switch (received.type) {
    case MSG_ABORT:
      // The log line depends on the flag, so it must come before the flag is cleared. An abort
      // with no signal waiting is still answered with MSG_OK.
      if (signal_ready_) out.push_back(log_effect(log_lines::abort_received));
      signal_ready_ = false;
      reply_.type = MSG_OK;
      break;
    case MSG_GET_VERSION:
      reply_.type = MSG_VERSION;
      reply_.data.version = VERSION;
      break;
    case MSG_SET_SIGNAL: {
      const message_set_signal& p = received.data.set_signal;
      out.push_back(
          log_effect(format_line(log_lines::set_signal_received, p.hr, p.lf, p.hf, p.ratio)));
      // New settings affect later runs only; a signal already waiting stays as it was generated.
      const bool accepted = synthesis_.set_param(p);
      if (!accepted) out.push_back(log_effect(log_lines::set_signal_rejected));
      reply_.type = accepted ? MSG_OK : MSG_ERROR;
      break;
    }
    case MSG_GENERATE:
      generate(out);
      reply_.type = MSG_OK;
      break;
    default:  // the service's own message types and signal data: dropped
      break;
  }
  // The reply is appended last, so the log lines of a message come out before its answer.
  if (reply_.type != MSG_NONE) out.push_back(send_effect(reply_));
}

// The run fills a scratch buffer first: a run that falls short must not
// overwrite a signal that is still waiting to be streamed.
void command_handler::generate(effects& out) {
  float fresh[signal_len];
  // Only a run of all 722 samples is taken. It replaces a signal still waiting, so two requests
  // between ticks stream just the second; a shorter run leaves buffer, count and flag untouched.
  if (synthesis_.generate(fresh) == signal_len) {
    std::copy(std::begin(fresh), std::end(fresh), signal_buf_.get());
    sent_ = 0;
    signal_ready_ = true;
  } else {
    out.push_back(log_effect(log_lines::generation_failed));
  }
}

void command_handler::answer_key(event_type type, effects& out) {
  // Only the type is reset, because it alone decides whether a frame is sent.
  key_reply_.type = MSG_NONE;
  switch (type) {
    case event_type::announce_again:
      out.push_back(log_effect(log_lines::announce_again));
      key_reply_ = startup_msg_;
      break;
    case event_type::abort_signal:
      if (!signal_ready_) out.push_back(log_effect(log_lines::abort_while_idle));
      // The controller is told even when no signal was waiting; idleness only adds the log line.
      key_reply_.type = MSG_ABORT;
      signal_ready_ = false;
      break;
    case event_type::quit:
      // Quitting sends an abort only if a signal is being dropped, and the quit request precedes
      // that frame in the effects.
      if (signal_ready_) key_reply_.type = MSG_ABORT;
      out.push_back({effect_kind::request_quit, {}, {}});
      break;
    default:
      return;
  }
  if (key_reply_.type != MSG_NONE) out.push_back(send_effect(key_reply_));
}

}  // namespace dalvo
