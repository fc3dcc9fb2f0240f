// The two global synchronisation objects and the accessors of `quit`.
#include "service/thread_data.h"

namespace dalvo {

std::mutex mtx;
std::condition_variable cond;

bool quit_requested(thread_data& td) {
  std::lock_guard lock(mtx);
  return td.quit;
}

void set_quit(thread_data& td) {
  std::lock_guard lock(mtx);
  td.quit = true;
  cond.notify_all();
}

}  // namespace dalvo
