// The fatal check shared by the synthesis, the FIFO layer and the service.
#include "common/fatal_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace dalvo {
namespace {
std::atomic<const fatal_cleanup*> registered{nullptr};
}  // namespace

void set_fatal_cleanup(const fatal_cleanup* cleanup) { registered.store(cleanup); }

void fatal_check(bool condition, const fatal_site& site, const char* advice) {
  if (condition) return;
  // Formatted straight onto the stream: memory may be what ran out.
  std::fprintf(stderr, fatal_format, site.function, site.line, site.module);
  if (advice != nullptr) std::fputs(advice, stderr);
  if (const fatal_cleanup* c = registered.load()) c->undo(c->context);
  // Not exit(): that would run the destructors of static objects while the
  // other threads still use them, and destroying a condition variable that
  // a thread waits on never returns, so the process would hang instead of
  // ending. Standard error is unbuffered and standard output is flushed
  // after every write, so nothing is lost.
  std::_Exit(-1);
}

}  // namespace dalvo
