// The latched stop request that blocking waits poll alongside their own fd.
#include "service/stop_request.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace dalvo {
namespace {

// Polls the descriptor without reading from it, so repeated checks show that a request stays
// pending instead of being used up by the first waiter.
bool readable(const stop_request& stop, int timeout_ms) {
  pollfd p{stop.wait_fd(), POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

TEST(StopRequest, StaysRaisedAndReadableOnceRequestedHoweverOften) {
  stop_request stop;
  EXPECT_FALSE(readable(stop, 0));
  EXPECT_FALSE(stop.requested());
  stop.request();
  stop.request();
  EXPECT_TRUE(stop.requested());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(readable(stop, 0));
}

TEST(StopRequest, WakesAWaiterInAnotherThread) {
  stop_request stop;
  bool woke = false;
  std::thread waiter([&] { woke = readable(stop, 10000); });
  stop.request();
  // The join orders the waiter's write to the plain bool before the read below; a poll that times
  // out leaves it false.
  waiter.join();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace dalvo
