// diagnostics: every fixed text the programs write about themselves, in one
// table: the places a fatal check names, and the service's log lines.
//
// These texts are part of the service's documented behaviour (operators and
// scripts match them), so they keep their inherited wording, spelling and
// numbers even where the code around them is named differently today: a
// fatal site names the routine and module that first held the check, and its
// line number is a fixed label, not a line of this source. Code and tests
// take the texts from here and nowhere else.
#pragma once

#include <string>

namespace dalvo {

// Where a fatal check fails: printed as
// "ERROR: my_assert FAIL: <function>() line <line> in <module>\n".
struct fatal_site {
  const char* function;
  int line;
  const char* module;
};

namespace fatal_sites {
// The FIFO layer.
inline constexpr fatal_site pipe_open{"io_open", 24, "nur_io_nonblock"};
inline constexpr fatal_site pipe_blocking_mode{"io_open", 29, "nur_io_nonblock"};
// The service.
inline constexpr fatal_site signal_buffer{"main", 109, "dalvo"};
inline constexpr fatal_site shutdown_pipe{"stop_request", 1, "dalvo"};
inline constexpr fatal_site shutdown_pipe_flags{"stop_request", 2, "dalvo"};
// The synthesis.
inline constexpr fatal_site synthesis_memory{"mallocVect", 77, "ecg_gen"};
inline constexpr fatal_site sampling_rates{"generate_signal", 395, "ecg_gen"};
inline constexpr fatal_site rr_series_too_short{"stdev", 104, "ecg_gen"};
inline constexpr fatal_site rr_series_overrun{"make_rrpc", 188, "ecg_gen"};
}  // namespace fatal_sites

inline constexpr const char* fatal_format = "ERROR: my_assert FAIL: %s() line %d in %s\n";

// The line a failed check at `site` writes.
inline std::string fatal_line(const fatal_site& site) {
  return std::string("ERROR: my_assert FAIL: ") + site.function + "() line " +
         std::to_string(site.line) + " in " + site.module + "\n";
}

namespace log_lines {
// Start-up and shutdown (the thread lines take a name: "%s").
inline constexpr const char* pipes_open = "call io_open_read - done\n";
inline constexpr const char* threads_next = "DEBUG\n";
inline constexpr const char* thread_created = "INFO: Create thread '%s' %s\n";
inline constexpr const char* join_called = "INFO: Call join to the thread %s\n";
inline constexpr const char* join_result = "INFO: Joining the thread %s has been %s\n";
// Each producer thread's last line, followed by its identifier.
inline constexpr const char* keyboard_exit = "INFO: Exit input thead ";
inline constexpr const char* pipe_exit = "INFO: Exit io_rx_thread ";
inline constexpr const char* alarm_exit = "INFO: Exit alarm thead ";
inline constexpr const char* keyboard_closed = "INFO: Keyboard input closed\n";
// Opening the FIFOs (the path follows "file "; the advice lines take it twice
// or once with "%s").
inline constexpr const char* cannot_open = "ERROR: Cannot open file %s\n";
inline constexpr const char* make_the_fifo = "INFO: create the FIFO first: mkfifo %s\n";
// Why an open failed: the path and the system's text for its errno.
inline constexpr const char* open_failed_because = "INFO: %s: %s\n";
inline constexpr const char* not_a_fifo = "ERROR: %s is not a FIFO\n";
// The dialogue.
inline constexpr const char* set_signal_received =
    "DEBUG: Received set signal: hrt: %lf lf: %lf hf: %lf lhfr: %lf\n";
inline constexpr const char* set_signal_rejected = "DEBUG: Set signal fail!\n";
inline constexpr const char* abort_received = "Abort received\n";
inline constexpr const char* generation_failed = "ERROR: Generating signal\n";
inline constexpr const char* announce_again = "DEBUG: reboot\n";
inline constexpr const char* abort_while_idle = "WARN: Abort requested but it is not computing\n";
inline constexpr const char* chunk_sent = "DEBUG: Send signal data\n";
inline constexpr const char* done_sent = "DEBUG: Send MSG_DONE\n";
inline constexpr const char* short_write =
    "ERROR: send_message() does not send all bytes of the message!\n";
// The receiver.
inline constexpr const char* frame_cut_short =
    "WARN: the packet has not been received discard what has been read\n";
inline constexpr const char* read_failed = "ERROR: Cannot receive data from the serial port\n";
// The hexadecimal value ends the line; the character part follows with no
// line break of its own, so the next log line continues it.
inline constexpr const char* unknown_type =
    "ERROR: Unknown message type has been received 0x%x\n - '%c'";
inline constexpr const char* cannot_parse = "ERROR: Cannot parse message type %d\n";
}  // namespace log_lines

}  // namespace dalvo
