// fatal_check: the one fatal path of the whole program.
//
// What the service cannot run without (a pipe, memory, a sane frame size) is
// checked here. A failed check writes one line naming its site (see
// diagnostics.h), then ends the process with status -1, which the parent sees
// as 255. It undoes nothing, with one exception: a clean-up registered with
// set_fatal_cleanup runs first, so that the service can put the operator's
// terminal back out of raw mode.
#pragma once

#include "common/diagnostics.h"

namespace dalvo {

// Returns at once when `condition` holds; otherwise writes fatal_line(site)
// to standard error, then `advice` if given (one line ending in "\n": what
// the operator can do about it), runs the registered clean-up, and ends the
// process with status -1 (255) at once, without running static destructors.
void fatal_check(bool condition, const fatal_site& site, const char* advice = nullptr);

// The same with the site spelled out (the synthesis' checks).
inline void fatal_check(bool condition, const char* function, int line, const char* module) {
  fatal_check(condition, fatal_site{function, line, module});
}

// What a failed check runs just before the process ends: `undo(context)`.
// It must be safe to call from any thread. The registration lives as long as
// its owner keeps it registered; nullptr clears it.
struct fatal_cleanup {
  void (*undo)(void* context);
  void* context;
};
void set_fatal_cleanup(const fatal_cleanup* cleanup);

}  // namespace dalvo
