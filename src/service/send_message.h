// send_message: the one way a frame leaves the service.
//
// The frame is encoded first, outside any lock, then written whole under
// `mtx`. A controller that reads slowly is waited for as long as it takes,
// but a stop request ends that wait: the frame that could not be written is
// dropped whole and the call reports failure, so that shutdown never hangs on
// a reader that has gone away without closing its end.
#pragma once

#include "messaging/messages.h"
#include "service/thread_data.h"

namespace dalvo {

// The outgoing descriptor must be non-blocking (see make_output_interruptible).
// True when the whole frame was written; false when it could not be encoded,
// the write failed, or a stop request ended the wait for room in the pipe.
bool send_message(thread_data& td, const message& msg);

// Puts the outgoing descriptor in non-blocking mode, which send_message needs
// to wait for room in the pipe without holding `mtx` and without being stuck
// in a write. False when the mode could not be set.
bool make_output_interruptible(int fd_out);

inline constexpr const char* short_write_line =
    "ERROR: send_message() does not send all bytes of the message!\n";

}  // namespace dalvo
