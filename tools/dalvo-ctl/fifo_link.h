// fifo_link: dalvo-ctl's end of the two FIFOs.
//
// It writes frames into the service's input FIFO and reads the service's
// output FIFO, every wait bounded by a deadline. Opening checks that both
// paths are FIFOs (never writes into a regular file) and that a service
// reads the input one. Descriptors are non-blocking and owned here. The
// program ignores SIGPIPE, so that a service that went away is an error to
// report (EPIPE) rather than a silent death.
//
// One dialogue at a time: a link holds an exclusive flock(2) on the output
// FIFO, the one every controller and listener reads, for as long as it
// lives. A second dalvo-ctl on the same FIFOs waits for it instead of taking
// the first one's answers. The FIFO itself carries the lock, so no lock file
// is ever left behind, and the service, which takes no lock, never waits.
#pragma once

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "frame_scanner.h"
#include "messaging/messages.h"

namespace dalvo {

using ctl_clock = std::chrono::steady_clock;
using deadline = ctl_clock::time_point;

// The longest pause inside one frame before it counts as cut short; the
// service keeps the same rule for the frames it receives.
inline constexpr std::chrono::milliseconds inter_byte_limit{500};

class fifo_link {
 public:
  // Both directions, for requests, once the lock is held; waits at most
  // `lock_wait` for another dialogue to end. Throws ctl_failure: no_service,
  // or timeout when the lock stays taken.
  fifo_link(const std::string& in_path, const std::string& out_path,
            std::chrono::milliseconds lock_wait);
  // Only the service's output, for listening, with the lock held the same way.
  static fifo_link listener(const std::string& out_path, std::chrono::milliseconds lock_wait);

  // Writes one whole frame. Throws ctl_failure: timeout when the FIFO stays
  // full until `until`, no_service when the service stopped reading.
  void send(const message& msg, deadline until);
  // The next event of the incoming stream, or nothing when `until` passes
  // first (a frame under way then is left for the next call). A pause of
  // more than inter_byte_limit inside a frame yields a truncated event.
  // Throws ctl_failure (no_service) when the service closed its end.
  std::optional<scan_event> next(deadline until);
  // From now on, next() returns nothing as soon as `*stop` is set, by a
  // signal handler. The signals that set it must be blocked outside the
  // waits: each wait unblocks them (`wait_mask` is the mask during a wait),
  // so that a signal cannot slip in between the look at `*stop` and the
  // wait and leave the wait to run on.
  void stop_when(const volatile std::sig_atomic_t* stop, const sigset_t& wait_mask);
  // Throws away what waits in the output FIFO now (frames the service sent
  // to an earlier controller), up to a pause of `quiet`.
  void discard_stale(std::chrono::milliseconds quiet);

 private:
  fifo_link(unique_fd to_service, unique_fd from_service, std::string in_path,
            std::string out_path);
  bool fill(deadline until);

  unique_fd to_service_;
  unique_fd from_service_;
  std::string in_path_, out_path_;
  frame_scanner scanner_;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_at_ = 0;
  ctl_clock::time_point last_byte_{};
  const volatile std::sig_atomic_t* stop_ = nullptr;
  sigset_t wait_mask_{};
};

}  // namespace dalvo
