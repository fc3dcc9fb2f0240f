// The Alarm thread on its own: a tick at once, then one per 100 ms or a
// little less often, and an end within one period once quit is set.
#include "service/alarm_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>

#include "messaging/event_queue.h"
#include "service/stop_request.h"
#include "service/thread_data.h"
#include "service/thread_handle.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST(AlarmThread, TicksAtOnceThenEvery100msAndEndsWithinAPeriodOfQuit) {
  event_queue queue;
  stop_request stop;
  thread_data td;
  td.queue = &queue;
  td.stop = &stop;
  ::testing::internal::CaptureStderr();
  const auto started = clock::now();
  thread_handle alarm;
  ASSERT_TRUE(alarm.start(alarm_thread, &td));
  event first = queue.pop();
  EXPECT_EQ(first.source, event_source::EV_ALARM);
  EXPECT_EQ(first.type, event_type::EV_TICK);
  EXPECT_LT(clock::now() - started, 90ms);
  // Ten more ticks take at least ten sleeps; drift makes them a little late.
  for (int i = 0; i < 10; ++i) {
    event tick = queue.pop();
    ASSERT_EQ(tick.type, event_type::EV_TICK);
    EXPECT_EQ(tick.data, nullptr);
  }
  const auto ten_periods = clock::now() - started;
  EXPECT_GE(ten_periods, 1000ms);
  EXPECT_LT(ten_periods, 1500ms);
  set_quit(td);
  const auto quit_at = clock::now();
  EXPECT_TRUE(alarm.join());
  EXPECT_LT(clock::now() - quit_at, 300ms);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::MatchesRegex("INFO: Exit alarm thead -?[0-9]+\n"));
  // At most the one tick of the last period followed the quit.
  int left = 0;
  while (!queue.empty()) {
    queue.pop();
    ++left;
  }
  EXPECT_LE(left, 1);
}

}  // namespace
}  // namespace dalvo
