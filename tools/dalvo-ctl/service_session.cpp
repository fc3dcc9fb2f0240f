// service_session: probe, requests and the collection of a signal.
#include "service_session.h"

#include <algorithm>
#include <cstdio>

#include "ctl_failure.h"

namespace dalvo {
namespace {

// Marked noreturn so that a function with a result, such as connect() or set_settings(), may end
// in a call to it without a return statement.
[[noreturn]] void fail(exit_status status, const std::string& what, const std::string& why) {
  throw ctl_failure(status, what + ": " + why);
}

// A message whose type says everything. set_settings() starts from one too and then fills in the
// payload.
message bare(std::uint8_t type) {
  message msg{};
  msg.type = type;
  return msg;
}

// %g drops trailing zeros: 2000 ms reads "2 s" and 1500 ms reads "1.5 s".
std::string seconds_text(std::chrono::milliseconds t) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(t.count()) / 1000.0);
  return text;
}

// Division rounded up, so that a last, partly filled chunk counts: (722 + 128 - 1) / 128 = 6, of
// which five are full (640 samples) and the sixth holds the other 82.
constexpr int chunks_per_signal =
    (service_signal_samples + signal_chunk_samples - 1) / signal_chunk_samples;

}  // namespace

std::string message_type_name(std::uint8_t type) {
  // Indexed by the numeric message type, so the order here must follow the values of the MSG_
  // constants. A type past the end, 10 or more, is shown as its number.
  static constexpr const char* names[] = {
      "MSG_OK",      "MSG_ERROR",   "MSG_ABORT",      "MSG_DONE",     "MSG_GET_VERSION",
      "MSG_VERSION", "MSG_STARTUP", "MSG_SET_SIGNAL", "MSG_GENERATE", "MSG_SIGNAL_DATA"};
  if (type < std::size(names)) return names[type];
  return "type " + std::to_string(type);
}

service_session::service_session(fifo_link& link, std::chrono::milliseconds timeout)
    : link_(link), timeout_(timeout) {}

message_version service_session::connect() {
  link_.discard_stale(std::chrono::milliseconds(50));
  // Taken after the stale frames are discarded, so the draining does not eat into the time allowed
  // for an answer.
  const deadline give_up = from_now();
  while (ctl_clock::now() < give_up) {
    link_.send(bare(MSG_GET_VERSION), give_up);
    // Capped by the overall deadline, so a timeout shorter than the probe interval still holds.
    // With 2.5 s, probes go out at about 0, 1 and 2 s, and the last wait is only half a second.
    const deadline ask_again = std::min(give_up, ctl_clock::now() + probe_interval);
    // Until the first answer anything may come by: the start-up
    // announcement, remnants of an earlier dialogue. Only a version counts.
    while (auto event = link_.next(ask_again)) {
      if (event->what == scan_event::kind::frame && event->msg.type == MSG_VERSION)
        return event->msg.data.version;
    }
  }
  fail(exit_status::timeout, "no answer from the service",
       "silent for " + seconds_text(timeout_) + " (is dalvo running on these FIFOs?)");
}

// Returns the next frame that matters to the dialogue and turns everything else into a
// ctl_failure: silence is a timeout, damaged input a protocol failure. `waiting_for` opens the
// error line. Unlike connect(), which ignores noise, this is strict, because after the probe each
// byte should belong to an answer.
message service_session::next_frame(const char* waiting_for) {
  for (;;) {
    // The deadline is taken anew on each pass, so a frame that is passed over restarts the wait.
    const std::optional<scan_event> event = link_.next(from_now());
    if (!event)
      fail(exit_status::timeout, waiting_for, "no answer within " + seconds_text(timeout_));
    char detail[96];
    switch (event->what) {
      case scan_event::kind::stray_byte:
        std::snprintf(detail, sizeof detail, "unexpected byte 0x%02x where a frame should start",
                      event->byte);
        fail(exit_status::protocol, waiting_for, detail);
      case scan_event::kind::rejected:
        // For a rejected frame event->byte is the message type, not a stray byte. A good checksum
        // means the frame arrived intact and its content was refused.
        if (event->checksum_ok)
          fail(exit_status::protocol, waiting_for,
               "invalid " + message_type_name(event->byte) + " frame (more than 128 samples)");
        fail(exit_status::protocol, waiting_for,
             "bad checksum in a " + message_type_name(event->byte) + " frame");
      case scan_event::kind::truncated:
        std::snprintf(detail, sizeof detail, "short frame: %d of %d bytes of %s, then silence",
                      event->received, event->expected, message_type_name(event->byte).c_str());
        fail(exit_status::protocol, waiting_for, detail);
      case scan_event::kind::frame:
        break;
    }
    // An announcement, or the answer to a probe that was sent twice.
    if (event->msg.type == MSG_STARTUP || event->msg.type == MSG_VERSION) continue;
    return event->msg;
  }
}

message service_session::request(std::uint8_t type, const char* what) {
  link_.send(bare(type), from_now());
  return next_frame(what);
}

// A refusal by the service is an ordinary result here, left to the caller to report; only an
// answer that is neither yes nor no throws.
bool service_session::set_settings(const synthesis_settings& settings) {
  message msg = bare(MSG_SET_SIGNAL);
  msg.data.set_signal = settings;
  link_.send(msg, from_now());
  const message answer = next_frame("answer to MSG_SET_SIGNAL");
  if (answer.type == MSG_OK) return true;
  if (answer.type == MSG_ERROR) return false;
  fail(exit_status::protocol, "answer to MSG_SET_SIGNAL",
       "unexpected " + message_type_name(answer.type));
}

void service_session::abort_signal() {
  const message answer = request(MSG_ABORT, "answer to MSG_ABORT");
  if (answer.type != MSG_OK)
    fail(exit_status::protocol, "answer to MSG_ABORT",
         "unexpected " + message_type_name(answer.type));
}

ecg_strip service_session::generate() {
  const message answer = request(MSG_GENERATE, "answer to MSG_GENERATE");
  if (answer.type != MSG_OK)
    fail(exit_status::protocol, "answer to MSG_GENERATE",
         "unexpected " + message_type_name(answer.type));

  // Only the samples are filled in here. The strip's settings stay as constructed, since the
  // service does not send them back.
  ecg_strip strip;
  strip.samples.reserve(service_signal_samples);
  for (int index = 0; index < chunks_per_signal; ++index) {
    const std::string what = "signal chunk " + std::to_string(index);
    const message chunk = next_frame(what.c_str());
    if (chunk.type == MSG_ABORT)
      fail(exit_status::protocol, what, "the service aborted the signal (MSG_ABORT)");
    if (chunk.type == MSG_DONE)
      fail(exit_status::protocol, what,
           "short stream: MSG_DONE after " + std::to_string(index) + " of " +
               std::to_string(chunks_per_signal) + " chunks");
    if (chunk.type != MSG_SIGNAL_DATA)
      fail(exit_status::protocol, what, "unexpected " + message_type_name(chunk.type));
    const message_signal_data& data = chunk.data.signal_data;
    // What is left after the earlier chunks, at most one full chunk: for index 5, min(128, 722 -
    // 640) = 82.
    const int expected_count =
        std::min(signal_chunk_samples, service_signal_samples - index * signal_chunk_samples);
    if (data.index != index)
      fail(exit_status::protocol, what, "index " + std::to_string(data.index) + " out of order");
    // Checked before the copy below, which trusts data.count as the length of the chunk's sample
    // array.
    if (data.count != expected_count)
      fail(exit_status::protocol, what,
           "count " + std::to_string(data.count) + ", expected " + std::to_string(expected_count));
    strip.samples.insert(strip.samples.end(), data.samples, data.samples + data.count);
  }
  // The strip is returned only after MSG_DONE. This also takes the closing frame off the FIFO, so
  // that the next request does not read it as its answer.
  const message done = next_frame("end of signal");
  if (done.type != MSG_DONE)
    fail(exit_status::protocol, "end of signal",
         "unexpected " + message_type_name(done.type) + " after " +
             std::to_string(chunks_per_signal) + " chunks");
  return strip;
}

}  // namespace dalvo
