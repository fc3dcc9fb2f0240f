// frame_text: one readable line per event of the stream, for `listen`,
// which people use to watch what a service sends while they debug their
// own controller.
#pragma once

#include <string>

#include "frame_scanner.h"

namespace dalvo {

// For example "MSG_VERSION 0.9.0", "MSG_STARTUP text=NUR-DALVO",
// "MSG_SIGNAL_DATA index=5 count=82 min=-0.312 max=1.2",
// "bad checksum: MSG_DONE frame dropped", "stray byte 0x0a".
std::string describe_event(const scan_event& event);

}  // namespace dalvo
