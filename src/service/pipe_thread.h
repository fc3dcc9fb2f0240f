// pipe_thread: the byte stream of the incoming pipe becomes checked frames.
//
// After an initial drain (whatever waits or arrives before the first 500 ms
// of silence is thrown away, so that a controller's stale bytes never become
// a frame), the thread assembles frames byte by byte, with at most 500 ms
// between two bytes of a frame, and queues one frame_received event per valid
// frame. Once the service is quitting it queues a quit, which ends the main
// loop; that holds
// during the drain too, so that a controller that never pauses cannot keep
// the service from stopping.
#pragma once

namespace dalvo {

// Thread body; the argument is the address of thread_data.
void* pipe_thread(void* arg);

}  // namespace dalvo
