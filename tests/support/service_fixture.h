// service_fixture: the real dalvo binary on real FIFOs, for end-to-end tests.
//
// One service_fixture makes a fresh temporary directory with the two FIFOs,
// starts the binary with a pseudo-terminal (or /dev/null) as its standard
// input and pipes for its standard output and error, and plays the controller
// on the FIFOs. Every wait has a time-out and returns as soon as its event
// happens. The destructor kills the service if it still runs and removes
// everything the fixture made.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "messaging/messages.h"
#include "support/fifo_pair.h"

namespace dalvo::test {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The service's standard input: a pseudo-terminal, /dev/null, or closed.
enum class keyboard { terminal, dev_null, closed };

struct service_options {
#ifdef DALVO_SERVICE_BINARY
  std::string binary = DALVO_SERVICE_BINARY;
#else
  std::string binary;
#endif
#ifdef DALVO_FAULTY_SERVICE_BINARY
  std::string faulty_binary = DALVO_FAULTY_SERVICE_BINARY;
#else
  std::string faulty_binary;
#endif
  keyboard input = keyboard::terminal;
  // Play the controller: hold the read end of the outgoing FIFO from the
  // start and open the incoming FIFO for writing once the service has it.
  bool connect = true;
  // Replaces the default arguments "<dir>/in <dir>/out" when set; "{dir}"
  // in an argument stands for the fixture's fresh directory.
  std::optional<std::vector<std::string>> args;
  // Extra NAME=VALUE entries for the service's environment.
  std::vector<std::string> env;
  // The reader of the service's standard output is gone from the start
  // (the read end of its pipe is closed), as when `dalvo | head -c1` ends.
  bool output_reader_gone = false;
  // Faults for the program built with a failing system-call table
  // (tests/service/dalvo_with_faults.cpp); see there for the list. Setting
  // any of these runs that program instead of the service's own binary.
  std::string faults;
  // The alarm ticks only when the test calls tick(), so that what happens
  // between two ticks is the test's choice, not the clock's.
  bool ticks_by_hand = false;
};

// Frames as a controller writes them.
message frame_of(std::uint8_t type);
message set_signal_frame(double hrt, double lf = 0.1, double hf = 0.25, double lhfr = 0.5);
std::vector<std::uint8_t> encoded(const message& m);

class service_fixture {
 public:
  explicit service_fixture(service_options options = {});
  ~service_fixture();
  service_fixture(const service_fixture&) = delete;
  service_fixture& operator=(const service_fixture&) = delete;

  const std::filesystem::path& dir() const { return fifos_->dir(); }
  std::filesystem::path in_fifo() const { return fifos_->in(); }
  std::filesystem::path out_fifo() const { return fifos_->out(); }
  pid_t pid() const { return pid_; }

  // --- controller side -------------------------------------------------
  // Writes all bytes to the incoming FIFO; false on time-out or error.
  bool send(std::span<const std::uint8_t> bytes, milliseconds timeout = 10s);
  bool send(const message& m, milliseconds timeout = 10s);
  // The next whole frame from the outgoing FIFO (its raw bytes).
  std::optional<std::vector<std::uint8_t>> read_frame_bytes(milliseconds timeout = 10s);
  // The next frame, decoded; nothing on time-out or an undecodable frame.
  std::optional<message> read_frame(milliseconds timeout = 10s);
  // Everything the service writes until it closes the outgoing FIFO (exits).
  std::vector<std::uint8_t> read_until_closed(milliseconds timeout = 10s);
  // Sends `m` and returns the next frame.
  std::optional<message> request(const message& m, milliseconds timeout = 10s);
  // Waits until the start-up drain is over: sends probes (MSG_GET_VERSION,
  // MSG_ABORT), spaced wider than the drain's 500 ms gap, until one is
  // answered, and leaves no answer to a probe behind. The start-up
  // announcement, if still unread, is skipped.
  bool wait_until_serving(milliseconds timeout = 20s);
  // Closes / reopens the controller's write end of the incoming FIFO.
  void disconnect_input();
  bool connect_input(milliseconds timeout = 10s);

  // --- alarm (ticks_by_hand) -----------------------------------------------
  // Lets the alarm tick once and returns when that tick is in the service's
  // event queue: anything the test sends afterwards is queued after it.
  bool tick(milliseconds timeout = 10s);
  // Lets the alarm tick on its own clock again (the shutdown needs ticks).
  void release_ticks();

  // --- keyboard ---------------------------------------------------------
  bool press(std::string_view keys);
  // Attributes of the pseudo-terminal now, and as they were before the start.
  std::optional<termios> terminal_attributes() const;
  const termios& attributes_before_start() const { return attrs_before_; }
  // True when the terminal's modes and control characters are exactly what
  // they were before the start (what a restored terminal must give).
  bool terminal_is_as_before() const;

  // --- standard error and output ---------------------------------------
  std::string log() const;
  std::string output() const;
  // Waits until the log holds `needle` at least `count` times; false on
  // time-out or when the service closed its standard error first.
  bool wait_for_log(std::string_view needle, milliseconds timeout = 10s, int count = 1);
  bool wait_for_output(std::string_view needle, milliseconds timeout = 10s);
  // Makes log() and output() complete up to now: sends a request that the
  // service rejects (a heart rate out of range, which changes nothing),
  // reads its MSG_ERROR and waits for the log line its answer comes with.
  // Every line and spinner step written before that request is then
  // collected, so a test may look for what must NOT be there. Use it only
  // where the next frame is the answer (no signal waits for a tick).
  bool collect_up_to_now(milliseconds timeout = 10s);

  // --- process ------------------------------------------------------------
  void signal(int sig) const;
  // The exit status (128 + signal number after a signal); nothing on time-out.
  std::optional<int> wait_exit(milliseconds timeout = 15s);
  // CPU time the running service has used so far; nothing where the system
  // cannot tell.
  std::optional<std::chrono::microseconds> cpu_time() const;
  // Stops the service with SIGTERM and returns the processor time (user and
  // system) it used over its whole life; nothing if it did not stop in time.
  std::optional<std::chrono::microseconds> stop(milliseconds timeout = 15s);

 private:
  void spawn(const service_options& options);
  void release();  // idempotent: what the destructor does
  void collect_streams();
  bool wait_for(milliseconds timeout, const auto& done);
  std::optional<fifo_pair> fifos_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::optional<std::chrono::microseconds> life_cpu_;
  int pty_master_ = -1;
  int pty_slave_ = -1;
  int out_pipe_ = -1;  // service stdout
  int err_pipe_ = -1;  // service stderr
  int wake_[2] = {-1, -1};
  int ctl_in_ = -1;   // our write end of the incoming FIFO
  int ctl_out_ = -1;  // our read end of the outgoing FIFO
  int tick_to_service_ = -1;
  int tick_queued_ = -1;
  bool alarm_waiting_known_ = false;
  termios attrs_before_{};
  frame_reader from_service_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::string log_;
  std::string output_;
  bool streams_closed_ = false;
  std::thread collector_;
};

}  // namespace dalvo::test
