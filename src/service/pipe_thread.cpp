// The Pipe thread: it reads the incoming pipe byte by byte and moves what the
// framing machine makes of each read (a frame, a line to log) to the queue
// and to standard error.
#include "service/pipe_thread.h"

#include <pthread.h>

#include <chrono>

#include "common/diagnostics.h"
#include "common/platform.h"
#include "common/system_calls.h"
#include "messaging/frame_receiver.h"
#include "pipe_io/fifo.h"
#include "service/event_queue.h"
#include "service/log.h"
#include "service/shutdown_latch.h"
#include "service/thread_data.h"

namespace dalvo {

void* pipe_thread(void* arg) {
  thread_data& td = *static_cast<thread_data*>(arg);
  frame_receiver rx;
  for (;;) {
    std::uint8_t byte = 0;
    const auto read_started = os().now();
    const std::int32_t got = read_byte_within(td.fd_in, frame_receiver::byte_timeout_ms, byte);
    // A read error comes back at once, and one that persists would be
    // retried, and logged, at full speed. So it is given the rest of the
    // time-out, as silence would be.
    if (got < 0) {
      os().sleep_until(read_started + std::chrono::milliseconds(frame_receiver::byte_timeout_ms));
    }
    const receiver_step step = rx.on_read(got, byte);
    if (!step.log.empty()) log_text(step.log.text());
    if (step.frame) td.queue.push({event_source::pipe, event_type::frame_received, *step.frame});
    // Also while draining: a controller that never pauses for 500 ms would
    // otherwise keep the drain, and with it the service, going for ever.
    if (td.latch.quitting()) break;
  }
  // A partial frame is dropped without a word.
  td.queue.push({event_source::pipe, event_type::quit});
  log_formatted("%s" DALVO_THREAD_ID_FMT "\n", log_lines::pipe_exit,
                platform::thread_id_arg(pthread_self()));
  return nullptr;
}

}  // namespace dalvo
