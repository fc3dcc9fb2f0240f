// The fatal path: the exact line, status 255, and the clean-up hook.
#include "common/my_assert.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace dalvo {
namespace {

TEST(MyAssert, ReturnsWhenTheConditionHolds) {
  my_assert(true, "f", 1, "m");
  SUCCEED();
}

TEST(MyAssertDeathTest, FailureNamesTheSiteAndExitsWith255) {
  EXPECT_EXIT(my_assert(false, "io_open", 24, "nur_io_nonblock"), testing::ExitedWithCode(255),
              "^ERROR: my_assert FAIL: io_open\\(\\) line 24 in nur_io_nonblock\n$");
}

void say_restored() { std::fputs("restored\n", stderr); }

TEST(MyAssertDeathTest, FailureRunsTheCleanupHookAfterTheLine) {
  EXPECT_EXIT(
      {
        set_fatal_cleanup(say_restored);
        my_assert(false, "main", 109, "dalvo");
      },
      testing::ExitedWithCode(255), "line 109 in dalvo\nrestored\n$");
}

// Like the service's event queue: an object of static storage whose condition
// variable another thread waits on when an assertion fails (the main thread
// waiting for an event, a producer waiting for a free slot).
struct static_waiter {
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false;

  void wait_for_ever() {
    std::unique_lock guard(lock);
    waiting = true;
    changed.wait(guard, [] { return false; });
  }
  // True once the other thread sits in its wait (it releases `lock` only there).
  bool someone_waits() {
    std::lock_guard guard(lock);
    return waiting;
  }
} static_waiter_object;

TEST(MyAssertDeathTest, FailureEndsTheProcessWhileAnotherThreadWaitsOnAStaticCondition) {
  EXPECT_EXIT(
      {
        // A process that hangs instead of ending is taken down by the alarm,
        // which the expected status then does not match.
        alarm(10);
        std::thread([] { static_waiter_object.wait_for_ever(); }).detach();
        while (!static_waiter_object.someone_waits()) std::this_thread::yield();
        my_assert(false, "io_rx_thread", 355, "dalvo");
      },
      testing::ExitedWithCode(255), "line 355 in dalvo\n$");
}

}  // namespace
}  // namespace dalvo
