// The Keyboard thread.
#include "service/keyboard_thread.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/diagnostics.h"
#include "common/platform.h"
#include "service/event_queue.h"
#include "service/key_relay.h"
#include "service/log.h"
#include "service/shutdown_latch.h"
#include "service/thread_data.h"

namespace dalvo {
namespace {

enum class wake { key, stop };

// Blocks until a byte (or the end of input) waits on standard input, or the
// service is asked to stop. `watch_input` false: only the latch counts.
wake wait_for_key_or_stop(const shutdown_latch& latch, bool watch_input) {
  for (;;) {
    pollfd fds[2] = {{latch.wait_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int n = poll(fds, watch_input ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (fds[0].revents != 0) return wake::stop;
    // A hang-up or an invalid descriptor also ends in a read that reports
    // the end of input, so any event on standard input counts as a key.
    if (n > 0 && fds[1].revents != 0) return wake::key;
    if (n < 0) return wake::stop;  // poll itself broken: nothing left to wait for
  }
}

// Raw mode turns the terminal's interrupt (Ctrl-C) and quit (Ctrl-\) keys
// into plain bytes; they are the first thing a person tries, so they quit
// as 'q' does.
constexpr int interrupt_byte = 0x03;
constexpr int quit_byte = 0x1C;

bool is_quit_key(int c) { return c == 'q' || c == interrupt_byte || c == quit_byte; }

}  // namespace

void prepare_keyboard_input() { std::setvbuf(stdin, nullptr, _IONBF, 0); }

void* keyboard_thread(void* arg) {
  thread_data& td = *static_cast<thread_data*>(arg);
  key_relay relay(td);
  relay.start();
  bool input_open = true;
  for (;;) {
    if (wait_for_key_or_stop(td.latch, input_open) == wake::stop) break;
    errno = 0;
    const int c = platform::read_keyboard_byte();
    if (c == EOF && errno == EINTR) {  // interrupted, not closed
      std::clearerr(stdin);
      continue;
    }
    if (c == EOF) {
      log_text(log_lines::keyboard_closed);
      input_open = false;
      continue;
    }
    if (c == 'a') relay.post(event_type::abort_signal);
    if (c == 'r') relay.post(event_type::announce_again);
    if (is_quit_key(c)) {
      // Ask the service to stop at once: the main thread may be stuck on a slow
      // reader, and only the latch lets it go on.
      td.latch.ask();
      relay.post(event_type::quit);
      break;
    }
    if (c == '\0') {
      td.latch.ask();
      break;
    }
    if (td.latch.quitting()) break;
  }
  relay.post(event_type::quit);
  relay.finish();
  log_formatted("%s" DALVO_THREAD_ID_FMT "\n", log_lines::keyboard_exit,
                platform::thread_id_arg(pthread_self()));
  return nullptr;
}

}  // namespace dalvo
