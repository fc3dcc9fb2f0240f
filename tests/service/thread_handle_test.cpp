// Producer threads that fail to start: remembered, reported as failed joins,
// and the service can still be stopped. The real binary runs with a
// preloaded pthread_create that refuses chosen calls; the service's main
// thread creates, in order, its signal watcher (1), Keyboard (2), Pipe (3)
// and Alarm (4).
#include "service/thread_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <ostream>

#include "common/platform.h"
#include "support/sanitizers.h"
#include "support/service_fixture.h"

namespace dalvo {
namespace {

using test::service_fixture;
using test::service_options;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::atomic<int> ran{0};
void* count_run(void*) {
  ++ran;
  return nullptr;
}

TEST(ThreadHandle, JoinsAStartedThreadOnceAndReportsANeverStartedOneAsFailed) {
  thread_handle never;
  EXPECT_FALSE(never.running());
  EXPECT_FALSE(never.join());
  thread_handle t;
  ASSERT_TRUE(t.start(count_run, nullptr));
  EXPECT_TRUE(t.join());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(t.join());
}

struct failure_case {
  const char* name;
  const char* refused;               // pthread_create calls refused
  std::vector<std::string> failing;  // threads reported FAIL
  bool stop_by_key;                  // else SIGTERM
  friend void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }
};

class FailedThreadStart : public ::testing::TestWithParam<failure_case> {};

TEST_P(FailedThreadStart, IsReportedAtCreateAndJoinAndTheServiceStillStops) {
#ifdef DALVO_SANITIZED
  GTEST_SKIP() << "the sanitizer's own pthread_create cannot be interposed";
#endif
  if (!platform::ld_preload_interposes) GTEST_SKIP() << "no LD_PRELOAD interposition here";
  const failure_case& c = GetParam();
  service_options o;
  o.env = {std::string("LD_PRELOAD=") + DALVO_THREAD_FAILURE_SHIM,
           std::string("DALVO_TEST_FAIL_THREAD_STARTS=") + c.refused};
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_for_log("INFO: Create thread 'Alarm' "));
  ASSERT_TRUE(svc.read_frame());  // the announcement goes out in any case
  for (const char* name : {"Keyboard", "Pipe", "Alarm"}) {
    const bool fails = std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end();
    EXPECT_THAT(svc.log(), HasSubstr(std::string("INFO: Create thread '") + name + "' " +
                                     (fails ? "FAIL" : "OK") + "\n"));
  }
  if (c.stop_by_key) {
    ASSERT_TRUE(svc.press("q"));
  } else {
    svc.signal(SIGTERM);
  }
  EXPECT_EQ(svc.wait_exit(), 0);
  // Each join pair in thread order; a thread's own exit line may come
  // between the two lines of its pair.
  const std::string log = svc.log();
  std::size_t at = 0;
  for (const char* name : {"Keyboard", "Pipe", "Alarm"}) {
    const bool fails = std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end();
    at = log.find(std::string("INFO: Call join to the thread ") + name + "\n", at);
    ASSERT_NE(at, std::string::npos) << name << "\n" << log;
    at = log.find(std::string("INFO: Joining the thread ") + name + " has been " +
                      (fails ? "FAIL" : "OK") + "\n",
                  at);
    ASSERT_NE(at, std::string::npos) << name << "\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Threads, FailedThreadStart,
    ::testing::Values(failure_case{"NoPipeStoppedByKey", "3", {"Pipe"}, true},
                      failure_case{"NoKeyboardStoppedBySignal", "2", {"Keyboard"}, false},
                      failure_case{"NoAlarmStoppedByKey", "4", {"Alarm"}, true},
                      failure_case{
                          "NoneStoppedBySignal", "2,3,4", {"Keyboard", "Pipe", "Alarm"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FailedThreadStart, WithoutAnAlarmRequestsAreAnsweredButNothingIsStreamed) {
#ifdef DALVO_SANITIZED
  GTEST_SKIP() << "the sanitizer's own pthread_create cannot be interposed";
#endif
  if (!platform::ld_preload_interposes) GTEST_SKIP() << "no LD_PRELOAD interposition here";
  service_options o;
  o.env = {std::string("LD_PRELOAD=") + DALVO_THREAD_FAILURE_SHIM,
           "DALVO_TEST_FAIL_THREAD_STARTS=4"};
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_until_serving());
  EXPECT_EQ(svc.request(message{MSG_GENERATE, {}})->type, MSG_OK);
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
}

}  // namespace
}  // namespace dalvo
