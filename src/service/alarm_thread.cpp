// The Alarm thread. Ticks are not aligned to a clock and are not made up for
// while the main thread is busy: a tick only says "stream now if ready".
#include "service/alarm_thread.h"

#include <pthread.h>

#include <chrono>

#include "common/diagnostics.h"
#include "common/platform.h"
#include "common/system_calls.h"
#include "service/event_queue.h"
#include "service/log.h"
#include "service/shutdown_latch.h"
#include "service/thread_data.h"

namespace dalvo {

namespace {
constexpr std::chrono::milliseconds tick_period{100};
}  // namespace

void* alarm_thread(void* arg) {
  thread_data& td = *static_cast<thread_data*>(arg);
  for (;;) {
    td.queue.push({event_source::alarm, event_type::tick});
    os().wait_for_tick(tick_period);
    if (td.latch.quitting()) break;
  }
  log_formatted("%s" DALVO_THREAD_ID_FMT "\n", log_lines::alarm_exit,
                platform::thread_id_arg(pthread_self()));
  return nullptr;
}

}  // namespace dalvo
