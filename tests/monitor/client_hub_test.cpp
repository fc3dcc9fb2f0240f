// The client hub: a full queue drops messages for that client alone and
// tells it how many samples it missed; slots are counted.
#include "monitor/client_hub.h"

#include <gtest/gtest.h>

#include <chrono>

namespace dalvo::monitor {
namespace {

using std::chrono::milliseconds;

std::shared_ptr<const std::string> message(int start) {
  return std::make_shared<const std::string>("{\"start\":" + std::to_string(start) + "}");
}

TEST(ClientHub, AClientThatFallsBehindSkipsAheadAndIsToldHowFarWhileAnotherGetsEverything) {
  client_hub hub(4, 2);
  const auto slow = hub.join();
  const auto quick = hub.join();
  ASSERT_TRUE(slow && quick);
  for (int block = 0; block < 5; ++block) {
    hub.publish(message(10 * block), 10);
    const auto m = hub.next(*quick, milliseconds(0));
    ASSERT_TRUE(m);
    EXPECT_EQ(message_text(*m), "{\"start\":" + std::to_string(10 * block) + "}");
  }
  // Two queued, three dropped: the next one queued carries the 30 samples.
  EXPECT_EQ(message_text(*hub.next(*slow, milliseconds(0))), "{\"start\":0}");
  EXPECT_EQ(message_text(*hub.next(*slow, milliseconds(0))), "{\"start\":10}");
  EXPECT_FALSE(hub.next(*slow, milliseconds(0)));
  hub.publish(message(50), 10);
  EXPECT_EQ(message_text(*hub.next(*slow, milliseconds(0))), "{\"start\":50,\"missed\":30}");
  hub.publish(message(60), 10);
  EXPECT_EQ(message_text(*hub.next(*slow, milliseconds(0))), "{\"start\":60}");
}

TEST(ClientHub, ANewClientStartsWithWhatIsPublishedAfterItJoined) {
  client_hub hub(4, 8);
  const auto first = hub.join();
  hub.publish(message(0), 10);
  const auto second = hub.join();
  hub.publish(message(10), 10);
  EXPECT_EQ(message_text(*hub.next(*second, milliseconds(0))), "{\"start\":10}");
  EXPECT_EQ(message_text(*hub.next(*first, milliseconds(0))), "{\"start\":0}");
}

TEST(ClientHub, SlotsAreHeldUntilLeftAndNoneAreGivenOnceClosed) {
  client_hub hub(2, 8);
  const auto a = hub.join();
  const auto b = hub.join();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(hub.join());
  hub.leave(*a);
  const auto c = hub.join();
  ASSERT_TRUE(c);
  EXPECT_NE(*c, *a);
  hub.close();
  hub.leave(*b);
  EXPECT_FALSE(hub.join());
  EXPECT_FALSE(hub.next(*c, milliseconds(10'000)));  // at once, not after the wait
}

}  // namespace
}  // namespace dalvo::monitor
