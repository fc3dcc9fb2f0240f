// Start-up, the main loop and the shutdown of the service.
//
// The main thread is the only consumer of the event queue and the only writer
// to the outgoing pipe and standard output. The producer threads only push
// events; the command handling decides what each event means and this loop
// carries out its effects.
#include "service/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/my_assert.h"
#include "common/version.h"
#include "messaging/event_queue.h"
#include "pipe_io/nur_io_nonblock.h"
#include "service/alarm_thread.h"
#include "service/call_generate_signal.h"
#include "service/command_handling.h"
#include "service/keyboard_thread.h"
#include "service/log.h"
#include "service/pipe_thread.h"
#include "service/send_message.h"
#include "service/signal_watcher.h"
#include "service/stop_request.h"
#include "service/terminal.h"
#include "service/thread_data.h"
#include "service/thread_handle.h"

namespace dalvo {
namespace {

struct producer {
  const char* name;
  thread_handle::body_fn body;
  thread_handle thread;
};

struct pipe_paths {
  const char* in = "/tmp/dalvo.in";
  const char* out = "/tmp/dalvo.out";
};

// A standard stream that was closed when the program started would be
// reused by the next descriptor opened: the keyboard would then read the
// controller's pipe, or the log would go into it. /dev/null takes its place.
void ensure_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) < 0) return;
  }
}

constexpr const char* usage_text =
    "Usage: dalvo [INPUT_FIFO [OUTPUT_FIFO]]\n"
    "Synthesise an ECG and serve it to a controller over two named pipes.\n"
    "\n"
    "  INPUT_FIFO   the FIFO the controller writes (default /tmp/dalvo.in)\n"
    "  OUTPUT_FIFO  the FIFO the controller reads (default /tmp/dalvo.out)\n"
    "\n"
    "Both FIFOs must exist (mkfifo /tmp/dalvo.in /tmp/dalvo.out).\n"
    "Keys: a abort a waiting signal, r announce again, q (or Ctrl-C) quit.\n"
    "SIGINT, SIGTERM and SIGHUP stop the service as q does.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

enum class information { none, usage, version };

// --help and --version are the only words the service takes in place of a
// FIFO path; anything else is a path, as before.
information information_asked(int argc, char** argv) {
  for (int i = 1; i < argc && i <= 2; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help") return information::usage;
    if (a == "-V" || a == "--version") return information::version;
  }
  return information::none;
}

// Prints what was asked for; false when standard output could not take it.
bool print_information(information asked) {
  if (asked == information::usage) std::fputs(usage_text, stdout);
  if (asked == information::version) std::printf("dalvo (%s) %s\n", package_name, version_text);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

pipe_paths paths_from(int argc, char** argv) {
  pipe_paths p;
  if (argc > 1) p.in = argv[1];
  if (argc > 2) p.out = argv[2];
  return p;
}

void start_producers(producer (&threads)[3], thread_data& td) {
  for (producer& p : threads) {
    const bool ok = p.thread.start(p.body, &td);
    log_formatted("INFO: Create thread '%s' %s\n", p.name, ok ? "OK" : "FAIL");
  }
}

void join_producers(producer (&threads)[3]) {
  for (producer& p : threads) {
    log_formatted("INFO: Call join to the thread %s\n", p.name);
    const bool ok = p.thread.join();
    log_formatted("INFO: Joining the thread %s has been %s\n", p.name, ok ? "OK" : "FAIL");
  }
}

void draw_computing(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Carries out the effects of one event. Returns false when the loop must end.
bool carry_out(const effects& todo, thread_data& td, bool receiver_running) {
  bool go_on = true;
  for (const effect& e : todo) {
    switch (e.kind) {
      case effect_kind::log:
        log_text(e.text);
        break;
      case effect_kind::send:
        if (!send_message(td, e.frame)) log_text(short_write_line);
        break;
      case effect_kind::send_unchecked:
        send_message(td, e.frame);
        break;
      case effect_kind::spinner:
        draw_computing(e.text);
        break;
      case effect_kind::request_quit:
        set_quit(td);
        td.stop->request();
        // Without a Pipe thread nobody would queue the EV_QUIT that ends
        // the loop, so the quit itself ends it.
        if (!receiver_running) go_on = false;
        break;
      case effect_kind::leave_loop:
        go_on = false;
        break;
    }
  }
  return go_on;
}

}  // namespace

int run_service(int argc, char** argv) {
  if (const information asked = information_asked(argc, argv); asked != information::none)
    return print_information(asked) ? 0 : 1;
  ensure_standard_streams();
  const pipe_paths paths = paths_from(argc, argv);
  stop_request stop;
  thread_data td;
  td.queue = &q;
  td.stop = &stop;
  td.fd_in = io_open_read(paths.in);
  td.fd_out = io_open_write(paths.out);
  log_text("call io_open_read - done\n");
  // Should this fail, sends simply block as plain writes would; only a
  // stop request could then no longer end the wait for a slow reader.
  make_output_interruptible(td.fd_out);

  ignore_broken_pipes();
  block_stop_signals();
  signal_watcher watcher(q, stop);
  if (!watcher.start()) unblock_stop_signals();
  prepare_keyboard_input();
  call_termios(0);
  set_fatal_cleanup(restore_terminal_if_raw);
  log_text("DEBUG\n");

  producer threads[3] = {
      {"Keyboard", input_thread, {}}, {"Pipe", io_rx_thread, {}}, {"Alarm", alarm_thread, {}}};
  start_producers(threads, td);
  const bool receiver_running = threads[1].thread.running();

  ecg_synthesis synthesis;
  command_handler handler(synthesis);
  carry_out(handler.start(), td, receiver_running);
  // The receiver drains the input for at least 500 ms now, so no request
  // can be waiting: the time goes to the start-up settings' signal, and the
  // first request for them is answered from memory.
  synthesis.prepare();
  for (;;) {
    event ev = q.pop();
    if (!carry_out(handler.handle(ev), td, receiver_running)) break;
  }

  q.cleanup();
  join_producers(threads);
  watcher.finish();
  io_close(td.fd_in);
  io_close(td.fd_out);
  call_termios(1);
  set_fatal_cleanup(nullptr);
  return 0;
}

}  // namespace dalvo
