// The fatal path: the exact line, status 255, and the clean-up hook.
#include "common/my_assert.h"

#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
}  // namespace dalvo
