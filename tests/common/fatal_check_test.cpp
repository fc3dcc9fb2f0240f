// The fatal path: the exact line, status 255, the advice line and the
// clean-up.
#include "common/fatal_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace dalvo {
namespace {

TEST(FatalCheck, ReturnsWhenTheConditionHolds) {
  fatal_check(true, fatal_sites::pipe_open);
  fatal_check(true, "f", 1, "m");
  SUCCEED();
}

TEST(FatalCheckDeathTest, FailureNamesTheSiteAndExitsWith255) {
  EXPECT_EXIT(fatal_check(false, fatal_sites::pipe_open), testing::ExitedWithCode(255),
              "^ERROR: my_assert FAIL: io_open\\(\\) line 24 in nur_io_nonblock\n$");
  EXPECT_EXIT(fatal_check(false, "stdev", 104, "ecg_gen"), testing::ExitedWithCode(255),
              "^ERROR: my_assert FAIL: stdev\\(\\) line 104 in ecg_gen\n$");
}

TEST(FatalCheck, TheTableSpellsEachLineAsTheCheckWritesIt) {
  EXPECT_EQ(fatal_line(fatal_sites::synthesis_memory),
            "ERROR: my_assert FAIL: mallocVect() line 77 in ecg_gen\n");
  EXPECT_EQ(fatal_line(fatal_sites::pipe_blocking_mode),
            "ERROR: my_assert FAIL: io_open() line 29 in nur_io_nonblock\n");
}

void say_restored(void* what) { std::fputs(static_cast<const char*>(what), stderr); }

TEST(FatalCheckDeathTest, FailureWritesTheAdviceThenRunsTheCleanup) {
  static char restored[] = "restored\n";
  static const fatal_cleanup cleanup{say_restored, restored};
  EXPECT_EXIT(
      {
        set_fatal_cleanup(&cleanup);
        fatal_check(false, fatal_sites::signal_buffer, "try this\n");
      },
      testing::ExitedWithCode(255), "line 109 in dalvo\ntry this\nrestored\n$");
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

TEST(FatalCheckDeathTest, FailureEndsTheProcessWhileAnotherThreadWaitsOnAStaticCondition) {
  EXPECT_EXIT(
      {
        // A process that hangs instead of ending is taken down by the alarm,
        // which the expected status then does not match.
        alarm(10);
        std::thread([] { static_waiter_object.wait_for_ever(); }).detach();
        while (!static_waiter_object.someone_waits()) std::this_thread::yield();
        fatal_check(false, fatal_sites::signal_buffer);
      },
      testing::ExitedWithCode(255), "line 109 in dalvo\n$");
}

}  // namespace
}  // namespace dalvo
