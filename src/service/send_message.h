// send_message: the one way a frame leaves the service.
//
// The frame is encoded first, then written whole. Only the main thread
// writes the outgoing pipe, so frames never interleave. A controller that
// reads slowly is waited for as long as it takes, but the shutdown latch ends
// that wait once asked: the frame that could not be written is dropped whole
// and the call reports failure, so that shutdown never hangs on a reader that
// has gone away without closing its end.
#pragma once

#include "messaging/messages.h"

namespace dalvo {

class shutdown_latch;

// The outgoing descriptor must be non-blocking (see make_output_interruptible).
// True when the whole frame was written; false when it could not be encoded,
// the write failed, or the latch ended the wait for room in the pipe.
bool send_message(int fd_out, const shutdown_latch& latch, const message& msg);

// Puts the outgoing descriptor in non-blocking mode, which send_message needs
// to wait for room in the pipe without being stuck in a write. False when the
// mode could not be set.
bool make_output_interruptible(int fd_out);

}  // namespace dalvo
