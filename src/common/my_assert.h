// my_assert: the one fatal path of the whole program.
//
// What the service cannot run without (a pipe, memory, a sane frame size) is
// checked with my_assert. A failed check writes one line naming the caller's
// function, a fixed line number and the module, then ends the process with
// status -1, which the parent sees as 255. It undoes nothing, with one
// exception: a hook registered with set_fatal_cleanup runs first, so that the
// service can put the operator's terminal back out of raw mode.
#pragma once

namespace dalvo {

// Returns at once when `condition` holds; otherwise writes
// "ERROR: my_assert FAIL: <function>() line <line> in <module>\n" to standard
// error, runs the fatal clean-up hook if one is set, and ends the process
// with status -1 (255) at once, without running static destructors.
void my_assert(bool condition, const char* function, int line, const char* module);

// The same, with one more line after the assertion line: what the operator
// can do about it (e.g. how to make a missing FIFO). `advice` ends in "\n".
void my_assert_with_advice(bool condition, const char* function, int line, const char* module,
                           const char* advice);

// Registers the routine that a failed assertion runs just before the process
// ends (nullptr clears it). It must be safe to call from any thread.
using fatal_cleanup_fn = void (*)();
void set_fatal_cleanup(fatal_cleanup_fn fn);

}  // namespace dalvo
