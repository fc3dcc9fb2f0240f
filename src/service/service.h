// service: the dalvo program from start-up to the orderly shutdown, and the
// one owner of everything that lives that long.
//
// A `service` owns the event queue, the shutdown latch, both FIFOs (the
// incoming one with the write end of its own), the raw-terminal guard, the
// signal watcher and the three producer threads, the synthesis and the
// command handling. Nothing of it is a global: threads borrow what they need
// through thread_data, and the shutdown joins every thread before the owner
// lets go of what they borrowed.
#pragma once

#include <optional>

#include "pipe_io/fifo.h"
#include "service/call_generate_signal.h"
#include "service/command_handling.h"
#include "service/effect.h"
#include "service/event_queue.h"
#include "service/shutdown_latch.h"
#include "service/signal_watcher.h"
#include "service/terminal.h"
#include "service/thread_data.h"
#include "service/thread_handle.h"

namespace dalvo {

class service {
 public:
  // Opens both FIFOs (fatal on failure), in this order, and logs that they
  // are open.
  service(const char* in_path, const char* out_path);
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // Starts the threads, serves until the quit, and shuts down in order.
  // Returns the exit status (0).
  int run();

 private:
  struct producer {
    const char* name;
    thread_handle::body_fn body;
    thread_handle thread;
  };

  void start_producers();
  void join_producers();
  // Carries out the effects of one event. False when the loop must end.
  bool carry_out(const effects& todo);

  shutdown_latch latch_;
  event_queue queue_;
  fifo_input input_;
  unique_fd output_;
  thread_data shared_;
  std::optional<raw_terminal> terminal_;
  signal_watcher watcher_;
  producer threads_[3];
  ecg_synthesis synthesis_;
  command_handler handler_;
};

// Runs the service with the command line of main; returns the exit status
// (0 after the orderly shutdown or after --help and --version; a failed
// fatal check exits with 255 itself).
int run_service(int argc, char** argv);

}  // namespace dalvo
