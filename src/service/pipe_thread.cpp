// The Pipe thread: reading, framing and queueing.
#include "service/pipe_thread.h"

#include <pthread.h>

#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "common/my_assert.h"
#include "common/platform.h"
#include "messaging/event_queue.h"
#include "pipe_io/nur_io_nonblock.h"
#include "service/log.h"
#include "service/thread_data.h"

namespace dalvo {
namespace {

constexpr std::int32_t byte_timeout_ms = 500;

void drain_stale_input(int fd) {
  std::uint8_t byte = 0;
  while (io_getc_timeout(fd, byte_timeout_ms, byte) > 0) {
  }
}

// The frame under assembly.
struct frame_assembly {
  std::array<std::uint8_t, message_record_size> buf{};
  std::int32_t received = 0;
  std::int32_t expected = 0;

  void reset() { received = expected = 0; }
};

void queue_complete_frame(thread_data& td, frame_assembly& f) {
  std::unique_ptr<message> record(new (std::nothrow) message);
  my_assert(record != nullptr, "io_rx_thread", 355, "dalvo");
  if (parse_message_buf({f.buf.data(), static_cast<std::size_t>(f.expected)}, *record)) {
    td.queue->push({event_source::EV_PIPE, event_type::EV_MESSAGE, std::move(record)});
  } else {
    log_line("ERROR: Cannot parse message type %d\n", f.buf[0]);
  }
  f.reset();
}

void take_byte(thread_data& td, frame_assembly& f, std::uint8_t byte) {
  if (f.received > 0) {
    f.buf[static_cast<std::size_t>(f.received++)] = byte;
  } else if (std::optional<std::int32_t> size = get_message_size(byte)) {
    f.buf[0] = byte;
    f.expected = *size;
    my_assert(f.expected <= static_cast<std::int32_t>(message_record_size), "io_rx_thread", 345,
              "dalvo");
    f.received = 1;
  } else {
    log_line("ERROR: Unknown message type has been received 0x%x\n - '%c'", byte, byte);
  }
  if (f.expected > 0 && f.received == f.expected) queue_complete_frame(td, f);
}

}  // namespace

void* io_rx_thread(void* arg) {
  thread_data& td = *static_cast<thread_data*>(arg);
  drain_stale_input(td.fd_in);
  frame_assembly frame;
  for (;;) {
    std::uint8_t byte = 0;
    const std::int32_t got = io_getc_timeout(td.fd_in, byte_timeout_ms, byte);
    if (got < 0) log_text("ERROR: Cannot receive data from the serial port\n");
    if (got == 0 && frame.received > 0) {
      log_text("WARN: the packet has not been received discard what has been read\n");
      frame.reset();
    }
    if (got > 0) take_byte(td, frame, byte);
    if (quit_requested(td)) break;
  }
  td.queue->push({event_source::EV_PIPE, event_type::EV_QUIT, nullptr});
  log_line("INFO: Exit io_rx_thread " DALVO_THREAD_ID_FMT "\n",
           platform::thread_id_arg(pthread_self()));
  return nullptr;
}

}  // namespace dalvo
