// The Alarm thread on its own, on a clock that moves only when the test says:
// a tick at once, then one tick after each 100 ms sleep and none without one,
// and an end after the period in which the service began quitting.
#include "service/alarm_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>

#include "service/event_queue.h"
#include "service/shutdown_latch.h"
#include "service/thread_data.h"
#include "service/thread_handle.h"
#include "support/manual_clock.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using test::manual_clock;

TEST(AlarmThread, TicksAtOnceThenOncePer100msSleepAndEndsAfterThePeriodOfTheQuit) {
  manual_clock time(manual_clock::mode::stepped);
  scoped_system_calls in_force(time);
  event_queue queue;
  shutdown_latch latch;
  thread_data td{queue, latch};
  ::testing::internal::CaptureStderr();
  thread_handle alarm;
  ASSERT_TRUE(alarm.start(alarm_thread, &td));
  event first = queue.pop();
  EXPECT_EQ(first.source, event_source::alarm);
  EXPECT_EQ(first.type, event_type::tick);
  for (int i = 0; i < 10; ++i) {
    // The thread sleeps one period, and nothing is queued while it does.
    ASSERT_EQ(time.wait_for_sleeper(10s), manual_clock::duration(100ms)) << i;
    EXPECT_TRUE(queue.empty()) << "a tick without a sleep before it";
    time.advance();
    event tick = queue.pop();
    ASSERT_EQ(tick.type, event_type::tick);
  }
  // Quitting begins while it sleeps: it wakes once more and ends without a
  // tick.
  ASSERT_TRUE(time.wait_for_sleeper(10s));
  latch.quit();
  time.advance();
  EXPECT_TRUE(alarm.join());
  EXPECT_EQ(time.sleeps().size(), 11u);
  EXPECT_EQ(time.elapsed(), manual_clock::duration(1100ms));
  EXPECT_TRUE(queue.empty());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::MatchesRegex("INFO: Exit alarm thead -?[0-9]+\n"));
}

}  // namespace
}  // namespace dalvo
