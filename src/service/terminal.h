// terminal: the operator's keyboard in raw mode while the service runs.
//
// Raw mode delivers single key presses at once, without echo, and turns the
// terminal's interrupt keys into plain bytes; output post-processing stays on
// so that log lines still start at the left margin. The attributes saved
// before raw mode are put back when the guard ends, and also by a failed
// fatal check while the guard is registered, so an operator's terminal is
// never left raw.
#pragma once

#include <termios.h>

#include <atomic>

#include "common/fatal_check.h"

namespace dalvo {

class raw_terminal {
 public:
  // Saves the attributes of standard input and switches it to raw mode, and
  // registers the restore with the fatal check. When standard input is not a
  // terminal nothing changes.
  raw_terminal();
  ~raw_terminal();
  raw_terminal(const raw_terminal&) = delete;
  raw_terminal& operator=(const raw_terminal&) = delete;

  // Puts the saved attributes back if raw mode was switched on, and takes
  // the registration back. Safe to call more than once.
  void restore() noexcept;

 private:
  static void restore_from_fatal_path(void* self);

  termios saved_{};
  // Set once saved_ holds real attributes, so that a restore never applies a
  // zeroed record to a terminal whose attributes could not be read.
  std::atomic<bool> raw_{false};
  const fatal_cleanup on_fatal_{&raw_terminal::restore_from_fatal_path, this};
};

}  // namespace dalvo
