// The shutdown latch: its two steps only go forward, and its descriptor
// wakes a waiter in another thread at the first.
#include "service/shutdown_latch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace dalvo {
namespace {

bool readable(const shutdown_latch& latch, int timeout_ms) {
  pollfd p{latch.wait_fd(), POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

TEST(ShutdownLatch, AskingStaysAskedAndReadableHoweverOftenAndIsNotYetQuitting) {
  shutdown_latch latch;
  EXPECT_FALSE(readable(latch, 0));
  EXPECT_FALSE(latch.asked());
  latch.ask();
  latch.ask();
  EXPECT_TRUE(latch.asked());
  EXPECT_FALSE(latch.quitting());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(readable(latch, 0));
}

TEST(ShutdownLatch, QuittingAlsoAsks) {
  shutdown_latch latch;
  latch.quit();
  EXPECT_TRUE(latch.quitting());
  EXPECT_TRUE(latch.asked());
  EXPECT_TRUE(readable(latch, 0));
}

TEST(ShutdownLatch, WakesAWaiterInAnotherThread) {
  shutdown_latch latch;
  bool woke = false;
  std::thread waiter([&] { woke = readable(latch, 60000); });
  latch.ask();
  waiter.join();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace dalvo
