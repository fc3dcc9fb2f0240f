// alarm_thread: one tick every 100 ms paces the streaming of a ready signal.
#pragma once

namespace dalvo {

// Thread body; the argument is the address of thread_data. The first tick is
// pushed at once; the thread ends within one period once the service is
// quitting.
void* alarm_thread(void* arg);

}  // namespace dalvo
