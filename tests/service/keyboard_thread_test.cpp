// The operator's keyboard on a real pseudo-terminal: raw mode, the keys and
// what each one sends, and the end of input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace dalvo {
namespace {

using test::keyboard;
using test::service_fixture;
using test::service_options;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using frame = std::vector<std::uint8_t>;
const frame startup_frame = {6, 'N', 'U', 'R', '-', 'D', 'A', 'L', 'V', 'O', 0x61};
const frame version_frame = {5, 0, 9, 0, 0xF1};
const frame abort_frame = {2, 0xFD};

// Waits for the Keyboard thread's first chance to read: the service is
// serving, so its terminal is raw and all three threads run.
void start(service_fixture& svc) { ASSERT_TRUE(svc.wait_until_serving()); }

TEST(KeyboardThread, PutsTheTerminalInRawModeWithOutputProcessingKept) {
  service_fixture svc;
  start(svc);
  std::optional<termios> raw = svc.terminal_attributes();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_NE(raw->c_oflag & OPOST, 0u);
  EXPECT_EQ(raw->c_cc[VMIN], 1);
}

TEST(KeyboardThread, KeyAWhileIdleWarnsAndSendsAbort) {
  service_fixture svc;
  start(svc);
  ASSERT_TRUE(svc.press("a"));
  EXPECT_EQ(svc.read_frame_bytes(), abort_frame);
  EXPECT_TRUE(svc.wait_for_log("WARN: Abort requested but it is not computing\n"));
}

TEST(KeyboardThread, KeyAWhileASignalWaitsSendsAbortWithoutWarningAndNothingIsStreamed) {
  service_options o;
  o.ticks_by_hand = true;
  service_fixture svc(o);
  start(svc);
  // No tick comes between the answer and the key: the signal waits.
  ASSERT_EQ(svc.request(message{MSG_GENERATE, {}})->type, MSG_OK);
  ASSERT_TRUE(svc.press("a"));
  EXPECT_EQ(svc.read_frame_bytes(), abort_frame);
  // A tick after the abort finds nothing to stream: the next frame is the
  // answer to the next request.
  ASSERT_TRUE(svc.tick());
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
  ASSERT_TRUE(svc.collect_up_to_now());
  EXPECT_THAT(svc.log(), Not(HasSubstr("WARN: Abort requested")));
  EXPECT_EQ(svc.output(), "");
}

TEST(KeyboardThread, KeyRRepeatsTheAnnouncement) {
  service_fixture svc;
  start(svc);
  ASSERT_TRUE(svc.press("r"));
  EXPECT_EQ(svc.read_frame_bytes(), startup_frame);
  EXPECT_TRUE(svc.wait_for_log("DEBUG: reboot\n"));
}

TEST(KeyboardThread, OtherKeysAreIgnored) {
  service_fixture svc;
  start(svc);
  // Upper case, digits, Enter, the suspend key's byte, then 'r' as a
  // marker: the announcement must be the next frame.
  ASSERT_TRUE(svc.press("AQR09\r\n\x1a\x7f r"));
  EXPECT_EQ(svc.read_frame_bytes(), startup_frame);
  ASSERT_TRUE(svc.wait_for_log("DEBUG: reboot\n"));
  EXPECT_EQ(svc.log().find("DEBUG: reboot\n"), svc.log().rfind("DEBUG: reboot\n"));
  EXPECT_THAT(svc.log(), Not(HasSubstr("Exit input thead")));
}

struct quit_case {
  const char* name;
  std::string keys;
};
void PrintTo(const quit_case& c, std::ostream* os) { *os << c.name; }

class QuitKeys : public ::testing::TestWithParam<quit_case> {};

TEST_P(QuitKeys, EndTheServiceInOrderWithStatusZero) {
  service_fixture svc;
  start(svc);
  ASSERT_TRUE(svc.press(GetParam().keys));
  EXPECT_EQ(svc.wait_exit(), 0);
  EXPECT_THAT(svc.log(), HasSubstr("INFO: Joining the thread Alarm has been OK\n"));
  EXPECT_EQ(svc.read_until_closed(), frame{});  // idle: nothing is sent on quit
}

INSTANTIATE_TEST_SUITE_P(Keys, QuitKeys,
                         ::testing::Values(quit_case{"Q", "q"},
                                           quit_case{"Nul", std::string(1, '\0')},
                                           quit_case{"CtrlC", "\x03"},
                                           quit_case{"CtrlBackslash", "\x1c"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyboardThread, QuitWhileASignalWaitsNotifiesTheControllerWithAbort) {
  service_options o;
  o.ticks_by_hand = true;
  service_fixture svc(o);
  start(svc);
  // No tick comes until the main loop has ended: each keyboard quit handled
  // while the signal waits sends an abort (the key's and the one the
  // Keyboard thread sends as it ends; the second may come after the Pipe
  // thread's end has closed the loop), and nothing is streamed.
  ASSERT_EQ(svc.request(message{MSG_GENERATE, {}})->type, MSG_OK);
  ASSERT_TRUE(svc.press("q"));
  ASSERT_TRUE(svc.wait_for_log("INFO: Call join to the thread Keyboard\n"));
  EXPECT_EQ(svc.wait_exit(), 0);
  const frame rest = svc.read_until_closed();
  EXPECT_TRUE(rest == abort_frame || rest == (frame{2, 0xFD, 2, 0xFD})) << rest.size();
}

TEST(KeyboardThread, EndOfInputIsNotAKeyAndTheServiceGoesOn) {
  service_options o;
  o.input = keyboard::dev_null;
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_for_log("INFO: Keyboard input closed\n"));
  ASSERT_TRUE(svc.wait_until_serving());
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
  EXPECT_THAT(svc.log(), Not(HasSubstr("Exit input thead")));
  EXPECT_EQ(svc.log().find("INFO: Keyboard input closed\n"),
            svc.log().rfind("INFO: Keyboard input closed\n"));
  svc.signal(SIGTERM);
  EXPECT_EQ(svc.wait_exit(), 0);
  EXPECT_THAT(svc.log(), HasSubstr("INFO: Joining the thread Keyboard has been OK\n"));
}

TEST(KeyboardThread, AClosedStandardInputCountsAsEndOfInputAndStealsNoPipe) {
  service_options o;
  o.input = keyboard::closed;
  service_fixture svc(o);
  ASSERT_TRUE(svc.wait_for_log("INFO: Keyboard input closed\n"));
  ASSERT_TRUE(svc.wait_until_serving());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
  svc.signal(SIGINT);
  EXPECT_EQ(svc.wait_exit(), 0);
}

}  // namespace
}  // namespace dalvo
