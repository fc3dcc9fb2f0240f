// The raw-mode guard of the operator's terminal.
#include "service/terminal.h"

#include <unistd.h>

namespace dalvo {

raw_terminal::raw_terminal() {
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios raw = saved_;
  raw_.store(true);
  set_fatal_cleanup(&on_fatal_);
  cfmakeraw(&raw);
  raw.c_oflag |= OPOST;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

raw_terminal::~raw_terminal() { restore(); }

void raw_terminal::restore() noexcept {
  if (raw_.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  set_fatal_cleanup(nullptr);
}

// From a thread that fails a check while another may be restoring: only the
// attributes are put back; the process ends right after.
void raw_terminal::restore_from_fatal_path(void* self) {
  auto& t = *static_cast<raw_terminal*>(self);
  if (t.raw_.load()) tcsetattr(STDIN_FILENO, TCSANOW, &t.saved_);
}

}  // namespace dalvo
