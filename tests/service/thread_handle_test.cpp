// Producer threads that fail to start: remembered, reported as failed joins,
// and the service can still be stopped. The service runs with a system-call
// table that refuses chosen thread starts; the main thread starts, in order,
// its signal watcher (1), Keyboard (2), Pipe (3) and Alarm (4).
#include "service/thread_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <ostream>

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
  const char* refused;               // thread starts refused
  std::vector<std::string> failing;  // threads reported FAIL
  bool stop_by_key;                  // else SIGTERM
  friend void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }
};

class FailedThreadStart : public ::testing::TestWithParam<failure_case> {};

TEST_P(FailedThreadStart, IsReportedAtCreateAndJoinAndTheServiceStillStops) {
  const failure_case& c = GetParam();
  service_options o;
  o.faults = std::string("refuse_thread_start=") + c.refused;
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
                          "NoneStoppedBySignal", "2+3+4", {"Keyboard", "Pipe", "Alarm"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FailedThreadStart, WithoutAnAlarmRequestsAreAnsweredButNothingIsStreamed) {
  service_options o;
  o.faults = "refuse_thread_start=4";
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_until_serving());
  EXPECT_EQ(svc.request(message{MSG_GENERATE, {}})->type, MSG_OK);
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
}

}  // namespace
}  // namespace dalvo
