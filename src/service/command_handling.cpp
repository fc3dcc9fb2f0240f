// The dialogue with the controller and the operator's keys.
#include "service/command_handling.h"

#include <algorithm>
#include <new>

#include "common/my_assert.h"
#include "service/log.h"

namespace dalvo {
namespace {

message startup_announcement() {
  message m{};
  m.type = MSG_STARTUP;
  std::copy(std::begin(startup_text), std::end(startup_text), m.data.startup.text);
  return m;
}

message cleared_reply() {
  message m{};
  m.type = MSG_NONE;
  return m;
}

}  // namespace

command_handler::command_handler(synthesis_port& synthesis)
    : synthesis_(synthesis), signal_buf_(new (std::nothrow) float[signal_len]()) {
  my_assert(signal_buf_ != nullptr, "main", 109, "dalvo");
  startup_msg_ = startup_announcement();
  key_reply_ = startup_msg_;
}

effects command_handler::start() {
  synthesis_.set_param(60.0, 0.1, 0.25, 0.5);
  return {{effect_kind::send_unchecked, startup_msg_, {}}};
}

effects command_handler::handle(const event& ev) {
  effects out;
  switch (ev.source) {
    case event_source::EV_ALARM:
      if (computing_) {
        stream_signal(signal(), sent_, spinner_, out);
        sent_ = signal_len;
        computing_ = false;
      }
      break;
    case event_source::EV_PIPE:
      if (ev.type == event_type::EV_MESSAGE && ev.data) answer_message(*ev.data, out);
      if (ev.type == event_type::EV_QUIT) out.push_back({effect_kind::leave_loop, {}, {}});
      break;
    case event_source::EV_KEYBOARD:
      answer_key(ev.type, out);
      break;
  }
  return out;
}

void command_handler::answer_message(const message& received, effects& out) {
  reply_ = cleared_reply();
  switch (received.type) {
    case MSG_ABORT:
      if (computing_) out.push_back(log_effect("Abort received\n"));
      computing_ = false;
      reply_.type = MSG_OK;
      break;
    case MSG_GET_VERSION:
      reply_.type = MSG_VERSION;
      reply_.data.version = VERSION;
      break;
    case MSG_SET_SIGNAL: {
      const message_set_signal& p = received.data.set_signal;
      out.push_back(
          log_effect(format_line("DEBUG: Received set signal: hrt: %lf lf: %lf hf: %lf lhfr: %lf\n",
                                 p.hrt, p.lf, p.hf, p.lhfr)));
      const bool accepted = synthesis_.set_param(p.hrt, p.lf, p.hf, p.lhfr);
      if (!accepted) out.push_back(log_effect("DEBUG: Set signal fail!\n"));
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
  if (reply_.type != MSG_NONE) out.push_back(send_effect(reply_));
}

// The run fills a scratch buffer first: a run that falls short must not
// overwrite a signal that is still waiting to be streamed.
void command_handler::generate(effects& out) {
  float fresh[signal_len];
  if (synthesis_.generate(fresh) == signal_len) {
    std::copy(std::begin(fresh), std::end(fresh), signal_buf_.get());
    sent_ = 0;
    computing_ = true;
  } else {
    out.push_back(log_effect("ERROR: Generating signal\n"));
  }
}

void command_handler::answer_key(event_type type, effects& out) {
  key_reply_.type = MSG_NONE;
  switch (type) {
    case event_type::EV_REBOOT:
      out.push_back(log_effect("DEBUG: reboot\n"));
      key_reply_ = startup_msg_;
      break;
    case event_type::EV_ABORT:
      if (!computing_) out.push_back(log_effect("WARN: Abort requested but it is not computing\n"));
      key_reply_.type = MSG_ABORT;
      computing_ = false;
      break;
    case event_type::EV_QUIT:
      if (computing_) key_reply_.type = MSG_ABORT;
      out.push_back({effect_kind::request_quit, {}, {}});
      break;
    default:
      return;
  }
  if (key_reply_.type != MSG_NONE) out.push_back(send_effect(key_reply_));
}

}  // namespace dalvo
