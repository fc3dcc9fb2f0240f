// thread_data: what the main thread shares with the producer threads.
//
// `quit` is the one piece of shared state besides the event queue: the main
// thread sets it when it handles a keyboard quit, and every producer looks at
// it under `mtx` on each pass of its loop. `mtx` also keeps each frame write
// on the outgoing pipe whole. The queue's own lock is never held together
// with `mtx`.
#pragma once

#include <condition_variable>
#include <mutex>

namespace dalvo {

class event_queue;
class stop_request;

struct thread_data {
  bool quit = false;  // guarded by mtx; set once, never cleared
  int fd_in = -1;     // controller -> service, read only by the Pipe thread
  int fd_out = -1;    // service -> controller, written only under mtx
  event_queue* queue = nullptr;
  // Latched by whoever asks the service to stop (key, signal, main); a wait
  // that could otherwise last for ever (keyboard, slow reader) also waits on it.
  stop_request* stop = nullptr;
};

extern std::mutex mtx;
// Broadcast whenever `quit` is set. Nothing waits on it today; it is kept so
// that a waiter added later cannot miss the change.
extern std::condition_variable cond;

// Reads `quit` under mtx.
bool quit_requested(thread_data& td);
// Sets `quit` under mtx and broadcasts cond.
void set_quit(thread_data& td);

}  // namespace dalvo
