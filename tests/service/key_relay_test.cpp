// The relay between the keyboard and the queue: posting never waits, events
// arrive in order, and once the service is quitting only quit events are
// delivered.
#include "service/key_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "service/shutdown_latch.h"
#include "service/thread_data.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;

// Posts events through a key_relay built on a real event_queue and shutdown_latch, then pops the
// queue to see what was delivered and in which order. Where the relay was started, the tests call
// finish before keyboard_events, since that helper stops at the first moment the queue is empty
// and would miss an event still under way.
class KeyRelay : public ::testing::Test {
 protected:
  void fill_queue() {
    for (int i = 0; i < 15; ++i) queue.push({event_source::alarm, event_type::tick});
  }
  std::vector<event_type> keyboard_events() {
    std::vector<event_type> out;
    while (!queue.empty()) {
      event ev = queue.pop();
      if (ev.source == event_source::keyboard) out.push_back(ev.type);
    }
    return out;
  }

  event_queue queue;
  shutdown_latch latch;
  thread_data td{queue, latch};
};

TEST_F(KeyRelay, PostingNeverWaitsOnAFullQueueAndDeliversInOrderOnceThereIsRoom) {
  key_relay relay(td);
  ASSERT_TRUE(relay.start());
  fill_queue();
  // Nothing is popped until all three posts have returned, so a ready future shows that posting
  // needed no room in the queue.
  std::future<void> posting = std::async(std::launch::async, [&] {
    relay.post(event_type::abort_signal);
    relay.post(event_type::announce_again);
    relay.post(event_type::quit);
  });
  ASSERT_EQ(posting.wait_for(10s), std::future_status::ready);
  std::vector<event_type> got;
  // 15 ticks from fill_queue and the 3 posted events make 18; the ticks are popped but not
  // collected.
  for (int i = 0; i < 18; ++i) {
    event ev = queue.pop();
    if (ev.source == event_source::keyboard) got.push_back(ev.type);
  }
  EXPECT_EQ(got,
            (std::vector{event_type::abort_signal, event_type::announce_again, event_type::quit}));
  relay.finish();
}

TEST_F(KeyRelay, FinishDeliversEverythingPostedBeforeQuit) {
  key_relay relay(td);
  ASSERT_TRUE(relay.start());
  relay.post(event_type::announce_again);
  relay.post(event_type::quit);
  relay.finish();
  EXPECT_EQ(keyboard_events(), (std::vector{event_type::announce_again, event_type::quit}));
}

TEST_F(KeyRelay, AfterQuitOnlyQuitEventsAreDelivered) {
  key_relay relay(td);
  ASSERT_TRUE(relay.start());
  latch.quit();
  relay.post(event_type::abort_signal);
  relay.post(event_type::quit);
  // Posted behind the quit event, so the filter must hold after a quit has passed as well as
  // before it.
  relay.post(event_type::announce_again);
  relay.finish();
  EXPECT_EQ(keyboard_events(), (std::vector{event_type::quit}));
}

TEST_F(KeyRelay, WithoutItsThreadPostingPushesDirectly) {
  key_relay relay(td);
  // Without start there is nothing to finish: the event must be in the queue when post returns.
  relay.post(event_type::abort_signal);
  EXPECT_EQ(keyboard_events(), (std::vector{event_type::abort_signal}));
}

}  // namespace
}  // namespace dalvo
