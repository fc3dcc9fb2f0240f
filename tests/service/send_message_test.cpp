// send_message on a real pipe: whole frames, waiting for a slow reader, and a
// stop request that ends the wait without a torn frame.
#include "service/send_message.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "service/stop_request.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;

class SendMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    ASSERT_TRUE(make_output_interruptible(fds_[1]));
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    td.fd_out = fds_[1];
    td.stop = &stop;
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }

  std::vector<std::uint8_t> drain() {
    std::vector<std::uint8_t> all;
    std::uint8_t buf[65536];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) all.insert(all.end(), buf, buf + n);
    return all;
  }
  // Fills the pipe until not even a two-byte frame fits; returns the count.
  std::size_t fill_pipe() {
    std::size_t total = 0;
    const std::uint8_t junk[256] = {};
    for (ssize_t n; (n = write(fds_[1], junk, sizeof junk)) > 0;) total += static_cast<std::size_t>(n);
    for (ssize_t n; (n = write(fds_[1], junk, 1)) > 0;) total += 1;
    return total;
  }

  int fds_[2] = {-1, -1};
  stop_request stop;
  thread_data td;
};

message of_type(std::uint8_t type) {
  message m{};
  m.type = type;
  return m;
}

TEST_F(SendMessage, WritesExactlyTheFrame) {
  EXPECT_TRUE(send_message(td, of_type(MSG_OK)));
  EXPECT_EQ(drain(), (std::vector<std::uint8_t>{0x00, 0xFF}));
  message chunk = of_type(MSG_SIGNAL_DATA);
  chunk.data.signal_data.count = 128;
  EXPECT_TRUE(send_message(td, chunk));
  EXPECT_EQ(drain().size(), 516u);
}

TEST_F(SendMessage, ARecordThatCannotBeEncodedIsNotSent) {
  EXPECT_FALSE(send_message(td, of_type(MSG_NONE)));
  EXPECT_TRUE(drain().empty());
}

TEST_F(SendMessage, WaitsForASlowReaderAndThenWritesTheWholeFrame) {
  const std::size_t filler = fill_pipe();
  message chunk = of_type(MSG_SIGNAL_DATA);
  chunk.data.signal_data.count = 5;
  std::future<bool> sent = std::async(std::launch::async, [&] { return send_message(td, chunk); });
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

TEST_F(SendMessage, AStopRequestEndsTheWaitAndDropsTheFrameWhole) {
  const std::size_t filler = fill_pipe();
  std::future<bool> sent = std::async(std::launch::async, [&] { return send_message(td, of_type(MSG_DONE)); });
  EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
  stop.request();
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(sent.get());
  EXPECT_EQ(drain().size(), filler);
}

TEST_F(SendMessage, AfterAStopRequestFramesThatFitStillGoOut) {
  stop.request();
  EXPECT_TRUE(send_message(td, of_type(MSG_DONE)));
  EXPECT_EQ(drain(), (std::vector<std::uint8_t>{0x03, 0xFC}));
  fill_pipe();
  EXPECT_FALSE(send_message(td, of_type(MSG_DONE)));  // and one that does not is dropped at once
}

TEST(StopRequest, StaysRaisedAndReadableOnceRequested) {
  stop_request stop;
  pollfd p{stop.wait_fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_FALSE(stop.requested());
  stop.request();
  stop.request();
  EXPECT_TRUE(stop.requested());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(poll(&p, 1, 0), 1);
}

}  // namespace
}  // namespace dalvo
