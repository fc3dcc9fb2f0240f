// service_session: the dialogue with a running service, as a controller
// must hold it.
//
// The service throws away whatever reaches it in its first 500 ms, and its
// output FIFO may still hold frames it sent to an earlier controller. So a
// session first discards what waits in the output FIFO, then asks for the
// version, asking again after every silent second, until the answer comes;
// only then does it send the real request. Announcements (MSG_STARTUP,
// e.g. after the operator's 'r') and surplus version answers (to a probe
// that was resent) may arrive at any time and are passed over.
#pragma once

#include <chrono>
#include <string>

#include "ecg_strip.h"
#include "fifo_link.h"
#include "messaging/messages.h"

namespace dalvo {

// How long to wait for the probe's answer before asking again.
inline constexpr std::chrono::milliseconds probe_interval{1000};

class service_session {
 public:
  // `timeout` bounds every single wait: the whole probing, and each answer.
  service_session(fifo_link& link, std::chrono::milliseconds timeout);

  // Probes until the service answers; its version. Throws ctl_failure.
  message_version connect();
  // Sends MSG_SET_SIGNAL; true when accepted (MSG_OK), false when rejected
  // (MSG_ERROR). Throws ctl_failure on anything else.
  bool set_settings(const synthesis_settings& settings);
  // Sends MSG_ABORT and waits for its MSG_OK.
  void abort_signal();
  // Sends MSG_GENERATE, waits for MSG_OK, then collects the six chunks in
  // order (index 0..5, 128 samples each but 82 in the last) and MSG_DONE.
  // Any other frame, index or count is a protocol failure.
  ecg_strip generate();

 private:
  message request(std::uint8_t type, const char* what);
  message next_frame(const char* waiting_for);
  deadline from_now() const { return ctl_clock::now() + timeout_; }

  fifo_link& link_;
  std::chrono::milliseconds timeout_;
};

// "MSG_OK", "MSG_SIGNAL_DATA", ... or "type N" for an unknown one.
std::string message_type_name(std::uint8_t type);

}  // namespace dalvo
