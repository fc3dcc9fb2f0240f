// The operator's terminal is never left raw: not after the orderly end (see
// service_test) and not after a fatal assertion once raw mode was on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/sanitizers.h"
#include "support/service_fixture.h"

namespace dalvo {
namespace {

using test::service_fixture;
using test::service_options;
using test::set_signal_frame;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(Terminal, AFatalAssertionAfterRawModeRestoresTheSavedAttributes) {
#ifdef DALVO_SANITIZED
  GTEST_SKIP() << "sanitizers need far more address space than the limit allows";
#endif
  // Room to start and to serve, but not for the longest synthesis (the
  // lowest heart rate), whose allocation then fails inside the run.
  service_options o;
  o.address_space_limit = std::size_t{40} << 20;
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_until_serving());
  std::optional<termios> raw = svc.terminal_attributes();
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->c_lflag & ICANON, 0u);
  ASSERT_EQ(svc.request(set_signal_frame(10))->type, MSG_OK);
  ASSERT_TRUE(svc.send(std::vector<std::uint8_t>{MSG_GENERATE, 0xF7}));
  EXPECT_EQ(svc.wait_exit(30s), 255);
  EXPECT_THAT(svc.log(), HasSubstr("ERROR: my_assert FAIL: mallocVect() line 77 in ecg_gen\n"));
  EXPECT_TRUE(svc.terminal_is_as_before());
}

TEST(Terminal, AFatalAssertionWhileTheQueueIsFullStillEndsTheProcess) {
#ifdef DALVO_SANITIZED
  GTEST_SKIP() << "sanitizers need far more address space than the limit allows";
#endif
  // The failing synthesis runs while requests pile up behind it: the Pipe
  // thread then waits for a free slot in the queue when the assertion ends
  // the process, which must not wait for that thread.
  service_options o;
  o.address_space_limit = std::size_t{40} << 20;
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_EQ(svc.request(set_signal_frame(10))->type, MSG_OK);
  std::vector<std::uint8_t> burst{MSG_GENERATE, 0xF7};
  for (int i = 0; i < 40; ++i) burst.insert(burst.end(), {MSG_GET_VERSION, 0xFB});
  ASSERT_TRUE(svc.send(burst));
  EXPECT_EQ(svc.wait_exit(30s), 255);
  EXPECT_THAT(svc.log(), HasSubstr("ERROR: my_assert FAIL: mallocVect() line 77 in ecg_gen\n"));
  EXPECT_TRUE(svc.terminal_is_as_before());
}

}  // namespace
}  // namespace dalvo
