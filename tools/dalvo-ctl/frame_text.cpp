// frame_text: the decoded form of frames and stream faults, one line each.
#include "frame_text.h"

#include <algorithm>
#include <cstdio>

#include "service_session.h"

namespace dalvo {
namespace {

// Turns scanner events into text for a person to read. describe_event picks the wording by kind of
// event and hands only whole decoded frames to describe_frame, which formats the payload by
// message type. Neither keeps state between calls.
std::string describe_frame(const message& msg) {
  char text[160];
  switch (msg.type) {
    case MSG_VERSION:
      std::snprintf(text, sizeof text, "MSG_VERSION %u.%u.%u", msg.data.version.major,
                    msg.data.version.minor, msg.data.version.patch);
      return text;
    case MSG_STARTUP: {
      std::string shown;
      for (char c : msg.data.startup.text) {
        // Plain char may be signed; without the cast a byte such as 0xe9 could turn negative and
        // print as more than two hex digits.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
          shown += c;
        } else {
          // Bytes outside printable ASCII are spelled out, a newline as \x0a, so the event stays
          // on one line.
          std::snprintf(text, sizeof text, "\\x%02x", u);
          shown += text;
        }
      }
      return "MSG_STARTUP text=" + shown;
    }
    case MSG_SET_SIGNAL: {
      const message_set_signal& s = msg.data.set_signal;
      // 17 significant digits let a double be read back exactly.
      std::snprintf(text, sizeof text, "MSG_SET_SIGNAL hrt=%.17g lf=%.17g hf=%.17g lhfr=%.17g",
                    s.hr, s.lf, s.hf, s.ratio);
      return text;
    }
    case MSG_SIGNAL_DATA: {
      const message_signal_data& d = msg.data.signal_data;
      // With no samples minmax_element returns the end pointer twice, which must not be
      // dereferenced below.
      if (d.count == 0) {
        std::snprintf(text, sizeof text, "MSG_SIGNAL_DATA index=%u count=0", d.index);
        return text;
      }
      const auto [lo, hi] = std::minmax_element(d.samples, d.samples + d.count);
      // Nine digits are enough to identify a float exactly.
      std::snprintf(text, sizeof text, "MSG_SIGNAL_DATA index=%u count=%u min=%.9g max=%.9g",
                    d.index, d.count, static_cast<double>(*lo), static_cast<double>(*hi));
      return text;
    }
    default:
      return message_type_name(msg.type);
  }
}

}  // namespace

std::string describe_event(const scan_event& event) {
  char text[128];
  switch (event.what) {
    case scan_event::kind::frame:
      return describe_frame(event.msg);
    case scan_event::kind::rejected:
      // checksum_ok separates a frame whose bytes summed right but whose content was refused from
      // one damaged on the way.
      return (event.checksum_ok ? "invalid frame: " : "bad checksum: ") +
             message_type_name(event.byte) + " frame dropped";
    case scan_event::kind::stray_byte:
      std::snprintf(text, sizeof text, "stray byte 0x%02x", event.byte);
      return text;
    case scan_event::kind::truncated:
      std::snprintf(text, sizeof text, "short frame: %d of %d bytes of %s, then silence",
                    event.received, event.expected, message_type_name(event.byte).c_str());
      return text;
  }
  return {};
}

}  // namespace dalvo
