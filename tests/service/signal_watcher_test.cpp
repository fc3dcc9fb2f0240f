// SIGINT, SIGTERM and SIGHUP stop the real service the way the key 'q' does:
// joins logged, pipes closed, terminal restored, exit status 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "support/service_fixture.h"

namespace dalvo {
namespace {

using test::encoded;
using test::service_fixture;
using test::set_signal_frame;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

void expect_orderly_end(service_fixture& svc) {
  EXPECT_EQ(svc.wait_exit(), 0);
  const std::string log = svc.log();
  std::size_t at = 0;
  for (const char* name : {"Keyboard", "Pipe", "Alarm"}) {
    at = log.find(std::string("INFO: Joining the thread ") + name + " has been OK\n", at);
    EXPECT_NE(at, std::string::npos) << name << "\n" << log;
  }
  EXPECT_TRUE(svc.terminal_is_as_before());
}

// The next answer, passing over a transfer that a tick may have started in
// between (ticks queue up while a synthesis runs).
std::optional<std::uint8_t> next_answer(service_fixture& svc) {
  for (std::optional<message> m; (m = svc.read_frame(30s));)
    if (m->type != MSG_SIGNAL_DATA && m->type != MSG_DONE) return m->type;
  return std::nullopt;
}

class StopSignals : public ::testing::TestWithParam<int> {};

TEST_P(StopSignals, EndTheServiceInOrderWhileTheKeyboardWaitsForAKey) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  svc.signal(GetParam());
  expect_orderly_end(svc);
  EXPECT_THAT(svc.log(), HasSubstr("INFO: Exit input thead "));
}

TEST_P(StopSignals, LetARunningSynthesisFinishAndAnswerFirst) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  // Two slow runs (the lowest heart rates make the longest series) queued in
  // one write; once the first has been answered the second is running.
  std::vector<std::uint8_t> burst = encoded(set_signal_frame(10));
  burst.insert(burst.end(), {8, 0xF7});
  for (std::uint8_t b : encoded(set_signal_frame(11))) burst.push_back(b);
  burst.insert(burst.end(), {8, 0xF7});
  ASSERT_TRUE(svc.send(burst));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(next_answer(svc), MSG_OK);
  svc.signal(GetParam());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(next_answer(svc), MSG_OK);
  expect_orderly_end(svc);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT    ? "Sigint"
                                              : info.param == SIGTERM ? "Sigterm"
                                                                      : "Sighup");
                         });

TEST(SignalWatcher, RepeatedSignalsChangeNothingMore) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  svc.signal(SIGTERM);
  svc.signal(SIGINT);
  svc.signal(SIGHUP);
  expect_orderly_end(svc);
}

}  // namespace
}  // namespace dalvo
