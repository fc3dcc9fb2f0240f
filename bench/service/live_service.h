// live_service: one running dalvo program on FIFOs in a temporary directory,
// with this process as its controller.
//
// The program's keyboard is /dev/null (so it runs as a background service),
// its log goes to a file in the directory, and it is stopped with SIGTERM.
// Every wait has a deadline; nothing here sleeps blindly except the pauses
// that the service's start-up drain asks for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "messaging/messages.h"

namespace dalvo::bench {

using frame_bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

class live_service {
 public:
  explicit live_service(const std::string& binary);
  ~live_service();
  live_service(const live_service&) = delete;
  live_service& operator=(const live_service&) = delete;

  // Blocks until the service answers requests: its start-up drain is over.
  // False if it does not within a few seconds.
  bool wait_until_serving();

  // Writes all bytes to the service's input, in as few writes as possible.
  bool send(std::span<const std::uint8_t> bytes);
  bool send(const message& m);
  // The next whole frame from the service; nothing by the deadline.
  std::optional<frame_bytes> read_frame(milliseconds timeout);
  // The last lines of the service's log, for a failure report.
  std::string log_tail() const;

  // Closes the controller's end of the service's input, as a controller that
  // goes away does; reconnect_input opens it again.
  void disconnect_input();
  void reconnect_input();
  // Stops the service with SIGTERM and returns the processor time (user and
  // system) it used over its whole life; nothing if it did not stop in time.
  std::optional<std::chrono::microseconds> stop();

 private:
  bool fill_from_pipe(std::chrono::steady_clock::time_point deadline);

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int to_service_ = -1;
  int from_service_ = -1;
  std::vector<std::uint8_t> pending_;  // bytes read but not yet framed
  std::size_t head_ = 0;               // where the next frame starts in it
};

}  // namespace dalvo::bench
