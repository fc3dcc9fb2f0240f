// call_termios and the fatal-path restore of the terminal.
#include "service/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace dalvo {
namespace {

termios tio{};
termios tioOld{};
// Set once tioOld holds real attributes, so that a restore never applies the
// zeroed record to a terminal whose attributes could not be read.
std::atomic<bool> saved{false};

}  // namespace

void call_termios(int restore) {
  if (restore == 0) {
    if (tcgetattr(STDIN_FILENO, &tio) != 0) return;
    tioOld = tio;
    saved.store(true);
    cfmakeraw(&tio);
    tio.c_oflag |= OPOST;
    tcsetattr(STDIN_FILENO, TCSANOW, &tio);
  } else {
    restore_terminal_if_raw();
  }
}

void restore_terminal_if_raw() {
  if (saved.load()) tcsetattr(STDIN_FILENO, TCSANOW, &tioOld);
}

}  // namespace dalvo
