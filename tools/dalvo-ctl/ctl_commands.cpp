// ctl_commands: version, set, generate, abort and listen.
#include "ctl_commands.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ecg_plot.h"
#include "fifo_link.h"
#include "frame_text.h"
#include "heart_rate.h"
#include "service_session.h"
#include "signal_files.h"

namespace dalvo {
namespace {

// Carries out one parsed command and reports the result as an exit status. Except for listening,
// `run_ctl_command` opens a link on both FIFOs, puts a session on top of it and hands that to the
// function for the command, which connects before asking for anything else. Results go to standard
// output and remarks to standard error. A failure leaves as a `ctl_failure` exception, whereas a
// rejected `set` is an answer: it is printed and returned as a status.
std::chrono::milliseconds timeout_of(const ctl_options& options) {
  return std::chrono::milliseconds(std::llround(options.timeout_s * 1000.0));
}

// Flushes on every call, so a write error shows up here and not at exit, and each line of a long
// listen reaches a pipe at once.
void print_stdout(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    throw ctl_failure(exit_status::output,
                      std::string("cannot write standard output: ") + std::strerror(errno));
}

void print_stderr(const std::string& line) {
  std::fprintf(stderr, "dalvo-ctl: %s\n", line.c_str());
}

std::string sent_settings_text(const ctl_options& options) {
  return describe_sent_settings(*options.settings, options.given);
}

exit_status print_version(service_session& session) {
  const message_version v = session.connect();
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u\n", v.major, v.minor, v.patch);
  print_stdout(text);
  return exit_status::ok;
}

exit_status set_settings(service_session& session, const ctl_options& options) {
  session.connect();
  // `settings` is dereferenced without a test because `check_whole_line` refuses a `set` that
  // gives none of the four.
  const bool accepted = session.set_settings(*options.settings);
  print_stdout(accepted ? "accepted\n" : "rejected\n");
  if (!accepted) {
    print_stderr("the service rejected the settings (MSG_ERROR): " + sent_settings_text(options));
    return exit_status::rejected;
  }
  print_stderr("sent " + sent_settings_text(options));
  return exit_status::ok;
}

exit_status abort_signal(service_session& session) {
  session.connect();
  session.abort_signal();
  print_stdout("ok\n");
  return exit_status::ok;
}

void write_outputs(const ctl_options& options, const ecg_strip& strip,
                   const std::optional<heart_rate_estimate>& hr) {
  // A Ctrl-C now takes effect once the files are whole or removed.
  signals_held held;
  // Declared after `held`, so it is destroyed first: when something below throws, the batch goes
  // away while the signals are still held.
  output_batch batch;
  for (const std::string& path : options.outputs)
    if (path != standard_output_name) batch.add_signal(path, strip);
  for (const std::string& path : options.plots) {
    // The plot is drawn into `temp`, but its format is taken from the final `path`, whose
    // extension the option check has already accepted; that is why the result of `plot_format_for`
    // can be dereferenced.
    batch.add(path, [&, path](const std::string& temp) {
      write_plot(temp, *plot_format_for(path), strip, hr, path);
    });
  }
  batch.commit();
}

void print_summary(const ctl_options& options, const ecg_strip& strip,
                   const std::optional<heart_rate_estimate>& hr) {
  if (options.settings) print_stderr("sent " + sent_settings_text(options));
  if (hr)
    std::fprintf(stderr, "dalvo-ctl: %zu samples, heart rate %.1f bpm measured from %d R peaks\n",
                 strip.samples.size(), hr->bpm, hr->peaks);
  else
    std::fprintf(stderr,
                 "dalvo-ctl: %zu samples, heart rate not measurable (fewer than 2 R peaks)\n",
                 strip.samples.size());
  for (const std::string& path : options.outputs)
    if (path != standard_output_name) print_stderr("wrote " + path);
  for (const std::string& path : options.plots) print_stderr("wrote " + path);
}

exit_status generate(service_session& session, const ctl_options& options) {
  session.connect();
  // Without settings on the command line nothing is sent before the request. A rejection throws,
  // so no signal is requested and no file is touched.
  if (options.settings && !session.set_settings(*options.settings))
    throw ctl_failure(exit_status::rejected,
                      "answer to MSG_SET_SIGNAL: the service rejected the settings (MSG_ERROR): " +
                          sent_settings_text(options));
  ecg_strip strip = session.generate();
  strip.settings = options.settings;
  const std::optional<heart_rate_estimate> hr = measure_heart_rate(strip.samples, strip.rate_hz);
  // Files come before the CSV, and the summary last: if a file or standard output fails, the
  // exception skips the summary, so "wrote" is never printed for a run that failed.
  write_outputs(options, strip, hr);
  if (options.csv_to_standard_output()) print_stdout(csv_text(strip));
  print_summary(options, strip, hr);
  return exit_status::ok;
}

// Set by SIGINT, SIGTERM or SIGHUP: a listen is stopped that way, and that
// is its success.
volatile std::sig_atomic_t listen_stopped = 0;
// Only sets the flag, which is all a signal handler can portably do here; `listen` reads it after
// each wait.
extern "C" void dalvo_ctl_stop_listening(int) { listen_stopped = 1; }

// Blocks the stopping signals (the link's waits unblock them) and catches
// them; returns the mask in force before, the one to wait with.
sigset_t catch_stopping_signals() {
  sigset_t stopping, before;
  sigemptyset(&stopping);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, sig);
  // Blocking comes before the handlers are installed, so a signal that arrives between a test of
  // the flag and the next wait stays pending and interrupts that wait.
  sigprocmask(SIG_BLOCK, &stopping, &before);
  struct sigaction action {};
  action.sa_handler = dalvo_ctl_stop_listening;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  sigset_t wait_mask = before;
  // Removed even if the caller of the program had them blocked; otherwise a wait with this mask
  // could not be interrupted by them.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&wait_mask, sig);
  return wait_mask;
}

exit_status listen(const ctl_options& options) {
  fifo_link link = fifo_link::listener(options.out_path, timeout_of(options));
  const sigset_t wait_mask = catch_stopping_signals();
  link.stop_when(&listen_stopped, wait_mask);
  print_stderr("listening on " + options.out_path +
               "; other dalvo-ctl runs on it wait until this one is stopped");
  const auto start = ctl_clock::now();
  for (;;) {
    const std::optional<scan_event> event = link.next(deadline::max());
    // Tested before the event, so a stop wins over a frame that arrived with it. An empty event
    // without a stop just waits again.
    if (listen_stopped != 0) return exit_status::ok;
    if (!event) continue;
    const std::chrono::duration<double> at = ctl_clock::now() - start;
    char stamp[32];
    // Seconds since listening began, right-aligned in nine columns: 1.5 s becomes four spaces and
    // "1.500".
    std::snprintf(stamp, sizeof stamp, "%9.3f ", at.count());
    print_stdout(stamp + describe_event(*event) + "\n");
  }
}

}  // namespace

exit_status run_ctl_command(const ctl_options& options) {
  // Handled before the two-FIFO link is opened, since listening uses its own kind of link, made
  // from the output path alone, and no session.
  if (options.command == ctl_command::listen) return listen(options);
  fifo_link link(options.in_path, options.out_path, timeout_of(options));
  service_session session(link, timeout_of(options));
  switch (options.command) {
    case ctl_command::version:
      return print_version(session);
    case ctl_command::set:
      return set_settings(session, options);
    case ctl_command::abort:
      return abort_signal(session);
    case ctl_command::generate:
      return generate(session, options);
    case ctl_command::listen:
      break;
  }
  return exit_status::usage;
}

}  // namespace dalvo
