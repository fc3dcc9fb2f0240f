// terminal: the operator's keyboard in raw mode while the service runs.
//
// Raw mode delivers single key presses at once, without echo, and turns the
// terminal's interrupt keys into plain bytes; output post-processing stays on
// so that log lines still start at the left margin. The attributes saved
// before raw mode are put back at the end, and also by a failed assertion, so
// an operator's terminal is never left raw.
#pragma once

namespace dalvo {

// 0: save the attributes of standard input and switch it to raw mode (with
// OPOST back on). Non-zero: apply the saved attributes again. When standard
// input is not a terminal both do nothing.
void call_termios(int restore);

// Puts the saved attributes back if raw mode was switched on; safe to call
// from any thread, e.g. from the fatal-assertion hook.
void restore_terminal_if_raw();

}  // namespace dalvo
