// The Pipe thread: it reads the incoming pipe byte by byte and moves what the
// framing machine makes of each read (a frame, a line to log) to the queue
// and to standard error.
#include "service/pipe_thread.h"

#include <pthread.h>

#include <chrono>
#include <memory>
#include <new>

#include "common/my_assert.h"
#include "common/platform.h"
#include "common/system_calls.h"
#include "messaging/event_queue.h"
#include "messaging/frame_receiver.h"
#include "pipe_io/nur_io_nonblock.h"
#include "service/log.h"
#include "service/thread_data.h"

namespace dalvo {
namespace {

// Hands a decoded frame to the main thread in a record of its own; the
// record travels with the event and is freed by whoever pops it.
void queue_frame(thread_data& td, const message& frame) {
  std::unique_ptr<message> record(new (std::nothrow) message(frame));
  my_assert(record != nullptr, "io_rx_thread", 355, "dalvo");
  td.queue->push({event_source::EV_PIPE, event_type::EV_MESSAGE, std::move(record)});
}

}  // namespace

void* io_rx_thread(void* arg) {
  thread_data& td = *static_cast<thread_data*>(arg);
  frame_receiver rx;
  for (;;) {
    std::uint8_t byte = 0;
    const auto read_started = os().now();
    const std::int32_t got = io_getc_timeout(td.fd_in, frame_receiver::byte_timeout_ms, byte);
    // A read error comes back at once, and one that persists (an input path
    // that is no pipe, say) would be retried, and logged, at full speed. So
    // it is given the rest of the time-out, as silence would be.
    if (got < 0) {
      os().sleep_until(read_started + std::chrono::milliseconds(frame_receiver::byte_timeout_ms));
    }
    const receiver_step step = rx.on_read(got, byte);
    if (!step.log.empty()) log_text(step.log.text());
    if (step.frame) queue_frame(td, *step.frame);
    // Also while draining: a controller that never pauses for 500 ms would
    // otherwise keep the drain, and with it the service, going for ever.
    if (quit_requested(td)) break;
  }
  // A partial frame is dropped without a word.
  td.queue->push({event_source::EV_PIPE, event_type::EV_QUIT, nullptr});
  log_formatted("INFO: Exit io_rx_thread " DALVO_THREAD_ID_FMT "\n",
                platform::thread_id_arg(pthread_self()));
  return nullptr;
}

}  // namespace dalvo
