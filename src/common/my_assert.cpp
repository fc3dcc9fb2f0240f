// The fatal-assertion routine shared by the synthesis, the pipe layer and the
// service.
#include "common/my_assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace dalvo {
namespace {
std::atomic<fatal_cleanup_fn> fatal_cleanup{nullptr};
}  // namespace

void set_fatal_cleanup(fatal_cleanup_fn fn) { fatal_cleanup.store(fn); }

void my_assert(bool condition, const char* function, int line, const char* module) {
  my_assert_with_advice(condition, function, line, module, nullptr);
}

void my_assert_with_advice(bool condition, const char* function, int line, const char* module,
                           const char* advice) {
  if (condition) return;
  std::fprintf(stderr, "ERROR: my_assert FAIL: %s() line %d in %s\n", function, line, module);
  if (advice != nullptr) std::fputs(advice, stderr);
  if (fatal_cleanup_fn fn = fatal_cleanup.load()) fn();
  // Not exit(): that would run the destructors of static objects while the
  // other threads still use them, and destroying a condition variable that
  // a thread waits on (the event queue's, nearly always) never returns, so
  // the process would hang instead of ending. Standard error is unbuffered
  // and standard output is flushed after every write, so nothing is lost.
  std::_Exit(-1);
}

}  // namespace dalvo
