// send_message on a real pipe: whole frames, waiting for a slow reader, and a
// shutdown latch that ends the wait without a torn frame.
#include "service/send_message.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/system_calls.h"
#include "service/shutdown_latch.h"
#include "support/service_fixture.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;

class SendMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    ASSERT_TRUE(make_output_interruptible(fds_[1]));
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }

  std::vector<std::uint8_t> drain() {
    std::vector<std::uint8_t> all;
    std::uint8_t buf[65536];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;)
      all.insert(all.end(), buf, buf + n);
    return all;
  }
  // Fills the pipe until not even a two-byte frame fits; returns the count.
  std::size_t fill_pipe() {
    std::size_t total = 0;
    const std::uint8_t junk[256] = {};
    for (ssize_t n; (n = write(fds_[1], junk, sizeof junk)) > 0;)
      total += static_cast<std::size_t>(n);
    for (ssize_t n; (n = write(fds_[1], junk, 1)) > 0;) total += 1;
    return total;
  }

  int fds_[2] = {-1, -1};
  shutdown_latch latch;
  bool send(const message& m) { return send_message(fds_[1], latch, m); }
};

using test::frame_of;

TEST_F(SendMessage, WritesExactlyTheFrame) {
  EXPECT_TRUE(send(frame_of(MSG_OK)));
  EXPECT_EQ(drain(), (std::vector<std::uint8_t>{0x00, 0xFF}));
  message chunk = frame_of(MSG_SIGNAL_DATA);
  chunk.data.signal_data.count = 128;
  EXPECT_TRUE(send(chunk));
  EXPECT_EQ(drain().size(), 516u);
}

// Leaves a recognisable pattern in the stack below the caller, where the
// next call's locals will live.
[[gnu::noinline]] void dirty_the_stack() {
  volatile std::uint8_t area[8192];
  for (volatile std::uint8_t& b : area) b = 0xA5;
}

TEST_F(SendMessage, AChunkCarriesNothingBeyondItsSamplesButZeros) {
  // The unused part of the sample area must not carry whatever memory the
  // frame was built in.
  message chunk = frame_of(MSG_SIGNAL_DATA);
  chunk.data.signal_data.count = 1;
  chunk.data.signal_data.samples[0] = 1.0f;
  dirty_the_stack();
  ASSERT_TRUE(send(chunk));
  const std::vector<std::uint8_t> wire = drain();
  ASSERT_EQ(wire.size(), 516u);
  const std::vector<std::uint8_t> unused(wire.begin() + 3 + 4, wire.end() - 1);
  EXPECT_EQ(unused, std::vector<std::uint8_t>(unused.size(), 0));
}

TEST_F(SendMessage, ARecordThatCannotBeEncodedIsNotSent) {
  EXPECT_FALSE(send(frame_of(MSG_NONE)));
  EXPECT_TRUE(drain().empty());
}

TEST_F(SendMessage, WaitsForASlowReaderAndThenWritesTheWholeFrame) {
  const std::size_t filler = fill_pipe();
  message chunk = frame_of(MSG_SIGNAL_DATA);
  chunk.data.signal_data.count = 5;
  std::future<bool> sent = std::async(std::launch::async, [&] { return send(chunk); });
  EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
  // The reader catches up: the frame follows the filler, whole.
  std::vector<std::uint8_t> got = drain();
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  std::vector<std::uint8_t> rest = drain();
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), filler + 516);
  EXPECT_EQ(got[filler], MSG_SIGNAL_DATA);
  EXPECT_EQ(got[filler + 2], 5);
}

TEST_F(SendMessage, AskingToStopEndsTheWaitAndDropsTheFrameWhole) {
  const std::size_t filler = fill_pipe();
  std::future<bool> sent = std::async(std::launch::async, [&] { return send(frame_of(MSG_DONE)); });
  EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
  latch.ask();
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(sent.get());
  EXPECT_EQ(drain().size(), filler);
}

TEST_F(SendMessage, AfterAskingToStopFramesThatFitStillGoOut) {
  latch.ask();
  EXPECT_TRUE(send(frame_of(MSG_DONE)));
  EXPECT_EQ(drain(), (std::vector<std::uint8_t>{0x03, 0xFC}));
  fill_pipe();
  EXPECT_FALSE(send(frame_of(MSG_DONE)));  // and one that does not is dropped at once
}

// A system that puts out only part of a write (as a pipe whose PIPE_BUF is
// smaller than a chunk may; a Linux FIFO never does at these sizes).
struct first_write_in_part : system_calls {
  int writes = 0;
  ssize_t write(int fd, const void* buf, std::size_t len) override {
    if (++writes == 1) len = 100;
    return system_calls::write(fd, buf, len);
  }
};

TEST_F(SendMessage, AFrameThatWentOutInPartIsFinishedBeforeAnythingElseEvenWhenAskedToStop) {
  message chunk = frame_of(MSG_SIGNAL_DATA);
  chunk.data.signal_data.count = 128;
  for (int i = 0; i < 128; ++i) chunk.data.signal_data.samples[i] = static_cast<float>(i);
  const std::vector<std::uint8_t> whole = test::encoded(chunk);
  ASSERT_EQ(whole.size(), 516u);
  for (const bool asked : {false, true}) {
    first_write_in_part table;
    scoped_system_calls in_force(table);
    if (asked) latch.ask();
    EXPECT_TRUE(send(chunk)) << asked;
    EXPECT_EQ(table.writes, 2) << "the rest in one more write";
    EXPECT_TRUE(send(frame_of(MSG_DONE)));
    std::vector<std::uint8_t> want = whole;
    want.insert(want.end(), {0x03, 0xFC});
    EXPECT_EQ(drain(), want) << asked;
  }
}

TEST(SendMessageEndToEnd, AFrameTheSystemPutsOutInPartReachesTheControllerWhole) {
  // The service's first frame write (the announcement) goes out in part.
  test::service_options o;
  o.faults = "short_write_at=1";
  test::service_fixture svc(o);
  EXPECT_EQ(svc.read_frame_bytes(),
            (std::vector<std::uint8_t>{6, 'N', 'U', 'R', '-', 'D', 'A', 'L', 'V', 'O', 0x61}));
  ASSERT_TRUE(svc.wait_until_serving());
  EXPECT_EQ(svc.request(frame_of(MSG_GET_VERSION))->type, MSG_VERSION);
}

// End to end: a controller that stops reading. The service waits for it as
// long as it runs, but every way of asking it to stop ends the wait.
struct stop_case {
  const char* name;
  std::optional<std::string> keys;  // pressed, or a signal instead
  int sig;
  friend void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }
};

class SlowReader : public ::testing::TestWithParam<stop_case> {};

TEST_P(SlowReader, IsWaitedForUntilAStopRequestDropsTheBlockedFrameWhole) {
  test::service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  // Far more version requests than the two FIFOs and the queue can hold
  // while nobody reads the answers: if the service dropped answers for
  // slowness it would take them all in.
  std::vector<std::uint8_t> flood;
  for (int i = 0; i < 60000; ++i) flood.insert(flood.end(), {MSG_GET_VERSION, 0xFB});
  EXPECT_FALSE(svc.send(flood, 2s));
  const stop_case& c = GetParam();
  if (c.keys) {
    ASSERT_TRUE(svc.press(*c.keys));
  } else {
    svc.signal(c.sig);
  }
  // Without the latch ending the wait, the service would wait for
  // the reader for ever and never exit.
  EXPECT_EQ(svc.wait_exit(), 0);
  EXPECT_TRUE(svc.wait_for_log(log_lines::short_write, 0ms));
  EXPECT_TRUE(svc.wait_for_log("INFO: Joining the thread Alarm has been OK\n", 0ms));
  // Every frame on the pipe is whole: the announcement of the drain probe
  // aside, answers of five bytes each.
  const std::vector<std::uint8_t> rest = svc.read_until_closed();
  ASSERT_EQ(rest.size() % 5, 0u);
  for (std::size_t at = 0; at < rest.size(); at += 5)
    ASSERT_EQ((std::vector<std::uint8_t>(rest.begin() + at, rest.begin() + at + 5)),
              (std::vector<std::uint8_t>{5, 0, 9, 0, 0xF1}))
        << at;
}

INSTANTIATE_TEST_SUITE_P(Stops, SlowReader,
                         ::testing::Values(stop_case{"KeyQ", "q", 0},
                                           stop_case{"Nul", std::string(1, '\0'), 0},
                                           stop_case{"OtherKeysThenQ", "arxq", 0},
                                           stop_case{"Sigint", std::nullopt, SIGINT},
                                           stop_case{"Sigterm", std::nullopt, SIGTERM},
                                           stop_case{"Sighup", std::nullopt, SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dalvo
