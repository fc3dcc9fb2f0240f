// thread_data: what the service hands each of its threads.
//
// The service object owns everything named here (see service.h); a thread
// only borrows it for its own lifetime, which the service's shutdown order
// keeps inside the owner's. The queue and the latch have their own
// synchronisation; the descriptors each have one user: the incoming pipe is
// read only by the Pipe thread, the outgoing one written only by the main
// thread.
#pragma once

namespace dalvo {

class event_queue;
class shutdown_latch;

struct thread_data {
  event_queue& queue;
  shutdown_latch& latch;
  int fd_in = -1;   // controller -> service
  int fd_out = -1;  // service -> controller
};

}  // namespace dalvo
