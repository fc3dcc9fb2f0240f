// The Pipe thread on a real FIFO: the start-up drain, framing across pauses,
// damaged input, and a controller that hangs up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/service_fixture.h"

namespace dalvo {
namespace {

using test::service_fixture;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using clock = std::chrono::steady_clock;
using frame = std::vector<std::uint8_t>;

const frame version_request = {MSG_GET_VERSION, 0xFB};
const frame version_answer = {5, 0, 9, 0, 0xF1};

// Input paced on purpose: the pause is what is being tested.
void pause_between_bytes(std::chrono::milliseconds gap) { std::this_thread::sleep_for(gap); }

TEST(PipeThread, DiscardsWhatArrivesBeforeTheFirstPauseWithoutAWord) {
  service_fixture svc;
  // Sent at once: a stray line break, a damaged frame and a request, all
  // before the first 500 ms of silence.
  ASSERT_TRUE(svc.send(frame{0x0A, 4, 0x00, 4, 0xFB}));
  ASSERT_TRUE(svc.wait_until_serving());
  EXPECT_THAT(svc.log(), Not(HasSubstr("ERROR")));
  // The request of the burst was not answered either: the probe's answer
  // was the only one, so the next frame answers the next request.
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
  ASSERT_TRUE(svc.send(frame{MSG_ABORT, 0xFD}));
  EXPECT_EQ(svc.read_frame_bytes(), (frame{0, 0xFF}));
}

TEST(PipeThread, AControllerThatNeverPausesCannotKeepTheServiceFromStopping) {
  service_fixture svc;
  // A byte every 200 ms from the start: the drain never sees its 500 ms of
  // silence, and the bytes are never looked at.
  std::atomic<bool> chatting{true};
  std::thread chatter([&] {
    while (chatting) {
      svc.send(frame{0xFF});
      pause_between_bytes(200ms);
    }
  });
  ASSERT_TRUE(svc.wait_for_log("INFO: Create thread 'Alarm' OK\n"));
  ASSERT_TRUE(svc.press("q"));
  const std::optional<int> status = svc.wait_exit();
  chatting = false;
  chatter.join();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(svc.log(), Not(HasSubstr("ERROR: Unknown message type")));
}

TEST(PipeThread, AcceptsAFrameWhoseBytesArriveWithPausesUnderTheTimeOut) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_TRUE(svc.send(frame{MSG_GET_VERSION}));
  pause_between_bytes(250ms);
  ASSERT_TRUE(svc.send(frame{0xFB}));
  EXPECT_EQ(svc.read_frame_bytes(), version_answer);
  EXPECT_THAT(svc.log(), Not(HasSubstr("WARN")));
}

TEST(PipeThread, DropsAFrameInterruptedByAPauseOverTheTimeOut) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  const auto sent = clock::now();
  ASSERT_TRUE(svc.send(frame{MSG_GET_VERSION}));
  ASSERT_TRUE(
      svc.wait_for_log("WARN: the packet has not been received discard what has been read\n"));
  EXPECT_GE(clock::now() - sent, 450ms);
  // The rest of the frame now arrives as a type byte of its own.
  ASSERT_TRUE(svc.send(frame{0xFB}));
  ASSERT_TRUE(svc.wait_for_log("ERROR: Unknown message type has been received 0xfb\n - '\xfb'"));
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
}

struct damaged_case {
  const char* name;
  frame input;
  const char* line;
  friend void PrintTo(const damaged_case& c, std::ostream* os) { *os << c.name; }
};

class DamagedInput : public ::testing::TestWithParam<damaged_case> {};

TEST_P(DamagedInput, IsLoggedAndTheNextFrameIsReceived) {
  const damaged_case& c = GetParam();
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  frame input = c.input;
  input.insert(input.end(), version_request.begin(), version_request.end());
  ASSERT_TRUE(svc.send(input));
  EXPECT_EQ(svc.read_frame_bytes(), version_answer);
  EXPECT_TRUE(svc.wait_for_log(c.line)) << svc.log();
}

frame signal_data_with_count(std::uint8_t count) {
  frame f(516, 0);
  f[0] = MSG_SIGNAL_DATA;
  f[2] = count;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 515; ++i) sum += f[i];
  f[515] = static_cast<std::uint8_t>(~sum);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DamagedInput,
    ::testing::Values(
        damaged_case{
            "BadChecksum", {MSG_GET_VERSION, 0x00}, "ERROR: Cannot parse message type 4\n"},
        damaged_case{"LineBreakAtAFrameStart",
                     {0x0A},
                     "ERROR: Unknown message type has been received 0xa\n - '\n'"},
        damaged_case{"UnknownType", {0xFF}, "ERROR: Unknown message type has been received 0xff\n"},
        damaged_case{"SignalDataCountingMoreThanAFrameHolds", signal_data_with_count(129),
                     "ERROR: Cannot parse message type 9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PipeThread, ReceivesFramesWrittenBackToBackInOrder) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_TRUE(svc.send(frame{MSG_GET_VERSION, 0xFB, MSG_ABORT, 0xFD, MSG_GET_VERSION, 0xFB}));
  EXPECT_EQ(svc.read_frame_bytes(), version_answer);
  EXPECT_EQ(svc.read_frame_bytes(), (frame{0, 0xFF}));
  EXPECT_EQ(svc.read_frame_bytes(), version_answer);
}

TEST(PipeThread, AfterAControllerHangsUpTheServiceIdlesAndKeepsItsTiming) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  svc.disconnect_input();
  // Idle with nobody connected: no measurable CPU over a second (a spinning
  // receiver would use all of it), and the ten ticks of that second write
  // nothing anywhere.
  const std::string log_before = svc.log();
  const auto before = svc.cpu_time();
  if (!before) GTEST_SKIP() << "no per-process CPU clock here";
  std::this_thread::sleep_for(1s);  // the measuring window itself
  EXPECT_LT(*svc.cpu_time() - *before, 100ms);
  EXPECT_EQ(svc.log(), log_before);
  EXPECT_EQ(svc.output(), "");
  EXPECT_FALSE(svc.read_frame_bytes(0ms));
  // A frame cut short by a hang-up is dropped after the full pause, not at once.
  ASSERT_TRUE(svc.connect_input());
  const auto sent = clock::now();
  ASSERT_TRUE(svc.send(frame{MSG_GET_VERSION}));
  svc.disconnect_input();
  ASSERT_TRUE(
      svc.wait_for_log("WARN: the packet has not been received discard what has been read\n"));
  EXPECT_GE(clock::now() - sent, 450ms);
  // A controller that comes back is served as before.
  ASSERT_TRUE(svc.connect_input());
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
}

int occurrences(const std::string& text, std::string_view needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(PipeThread, AnInputThatFailsEveryReadIsReportedOncePerTimeOutWithoutSpinning) {
  // A directory opens like the incoming pipe, but every read of it fails.
  test::service_options o;
  o.connect = false;
  o.args = std::vector<std::string>{"{dir}", "{dir}/out"};
  service_fixture svc(o);
  const std::string_view error_line = "ERROR: Cannot receive data from the serial port\n";
  ASSERT_TRUE(svc.wait_for_log(error_line));
  const auto before = svc.cpu_time();
  if (!before) GTEST_SKIP() << "no per-process CPU clock here";
  const int lines_before = occurrences(svc.log(), error_line);
  std::this_thread::sleep_for(1s);  // the measuring window itself
  EXPECT_LT(*svc.cpu_time() - *before, 100ms);
  EXPECT_LE(occurrences(svc.log(), error_line) - lines_before, 3);
  const auto pressed = clock::now();
  ASSERT_TRUE(svc.press("q"));
  EXPECT_EQ(svc.wait_exit(), 0);
  EXPECT_LT(clock::now() - pressed, 3s);
}

TEST(PipeThread, EndsWithinItsTimeOutOnceQuitIsSetAndItsQuitEndsTheLoop) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  svc.disconnect_input();
  const auto pressed = clock::now();
  ASSERT_TRUE(svc.press("q"));
  ASSERT_TRUE(svc.wait_for_log("INFO: Exit io_rx_thread "));
  EXPECT_LT(clock::now() - pressed, 3s);  // about 500 ms, with room for a slow build
  EXPECT_EQ(svc.wait_exit(), 0);
}

}  // namespace
}  // namespace dalvo
