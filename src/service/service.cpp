// Start-up, the main loop and the shutdown of the service.
//
// The main thread is the only consumer of the event queue and the only writer
// to the outgoing pipe and standard output. The producer threads only push
// events; the command handling decides what each event means and the main
// loop carries out its effects.
#include "service/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/diagnostics.h"
#include "common/version.h"
#include "service/alarm_thread.h"
#include "service/keyboard_thread.h"
#include "service/log.h"
#include "service/pipe_thread.h"
#include "service/send_message.h"

namespace dalvo {
namespace {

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

void draw_spinner_step(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

service::service(const char* in_path, const char* out_path)
    : input_(in_path),
      output_(open_output_fifo(out_path)),
      shared_{queue_, latch_, input_.fd(), output_.get()},
      watcher_(queue_, latch_),
      threads_{{"Keyboard", keyboard_thread, {}},
               {"Pipe", pipe_thread, {}},
               {"Alarm", alarm_thread, {}}},
      handler_(synthesis_) {
  log_text(log_lines::pipes_open);
  // Should this fail, sends simply block as plain writes would; only the
  // latch could then no longer end the wait for a slow reader.
  make_output_interruptible(output_.get());
}

void service::start_producers() {
  for (producer& p : threads_) {
    const bool ok = p.thread.start(p.body, &shared_);
    log_formatted(log_lines::thread_created, p.name, ok ? "OK" : "FAIL");
  }
}

void service::join_producers() {
  for (producer& p : threads_) {
    log_formatted(log_lines::join_called, p.name);
    const bool ok = p.thread.join();
    log_formatted(log_lines::join_result, p.name, ok ? "OK" : "FAIL");
  }
}

bool service::carry_out(const effects& todo) {
  bool go_on = true;
  for (const effect& e : todo) {
    switch (e.kind) {
      case effect_kind::log:
        log_text(e.text);
        break;
      case effect_kind::send:
        if (!send_message(output_.get(), latch_, e.frame)) log_text(log_lines::short_write);
        break;
      case effect_kind::send_unchecked:
        send_message(output_.get(), latch_, e.frame);
        break;
      case effect_kind::spinner:
        draw_spinner_step(e.text);
        break;
      case effect_kind::request_quit:
        latch_.quit();
        // Without a Pipe thread nobody would queue the quit that ends the
        // loop, so the quit itself ends it.
        if (!threads_[1].thread.running()) go_on = false;
        break;
      case effect_kind::leave_loop:
        go_on = false;
        break;
    }
  }
  return go_on;
}

int service::run() {
  ignore_broken_pipes();
  block_stop_signals();
  if (!watcher_.start()) unblock_stop_signals();
  prepare_keyboard_input();
  terminal_.emplace();
  log_text(log_lines::threads_next);
  start_producers();

  carry_out(handler_.start());
  // The receiver drains the input for at least 500 ms now, so no request
  // can be waiting: the time goes to the start-up settings' signal, and the
  // first request for them is answered from memory.
  synthesis_.prepare();
  while (carry_out(handler_.handle(queue_.pop()))) {
  }

  queue_.cleanup();
  join_producers();
  watcher_.finish();
  input_.close();
  output_.reset();
  terminal_.reset();
  return 0;
}

int run_service(int argc, char** argv) {
  if (const information asked = information_asked(argc, argv); asked != information::none)
    return print_information(asked) ? 0 : 1;
  ensure_standard_streams();
  const pipe_paths paths = paths_from(argc, argv);
  service dalvo(paths.in, paths.out);
  return dalvo.run();
}

}  // namespace dalvo
