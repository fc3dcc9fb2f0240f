// The relay between the keyboard and the queue: posting never waits, events
// arrive in order, and once quit is set only quit events are delivered.
#include "service/key_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "service/stop_request.h"
#include "service/thread_data.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;

class KeyRelay : public ::testing::Test {
 protected:
  KeyRelay() {
    td.queue = &queue;
    td.stop = &stop;
  }
  void fill_queue() {
    for (int i = 0; i < 15; ++i) queue.push({event_source::EV_ALARM, event_type::EV_TICK, nullptr});
  }
  std::vector<event_type> keyboard_events() {
    std::vector<event_type> out;
    while (!queue.empty()) {
      event ev = queue.pop();
      if (ev.source == event_source::EV_KEYBOARD) out.push_back(ev.type);
    }
    return out;
  }

  event_queue queue;
  stop_request stop;
  thread_data td;
};

TEST_F(KeyRelay, PostingNeverWaitsOnAFullQueueAndDeliversInOrderOnceThereIsRoom) {
  key_relay relay(td);
  ASSERT_TRUE(relay.start());
  fill_queue();
  std::future<void> posting = std::async(std::launch::async, [&] {
    relay.post(event_type::EV_ABORT);
    relay.post(event_type::EV_REBOOT);
    relay.post(event_type::EV_QUIT);
  });
  ASSERT_EQ(posting.wait_for(10s), std::future_status::ready);
  std::vector<event_type> got;
  for (int i = 0; i < 18; ++i) {
    event ev = queue.pop();
    if (ev.source == event_source::EV_KEYBOARD) got.push_back(ev.type);
  }
  EXPECT_EQ(got, (std::vector{event_type::EV_ABORT, event_type::EV_REBOOT, event_type::EV_QUIT}));
  relay.finish();
}

TEST_F(KeyRelay, FinishDeliversEverythingPostedBeforeQuit) {
  key_relay relay(td);
  ASSERT_TRUE(relay.start());
  relay.post(event_type::EV_REBOOT);
  relay.post(event_type::EV_QUIT);
  relay.finish();
  EXPECT_EQ(keyboard_events(), (std::vector{event_type::EV_REBOOT, event_type::EV_QUIT}));
}

TEST_F(KeyRelay, AfterQuitOnlyQuitEventsAreDelivered) {
  key_relay relay(td);
  ASSERT_TRUE(relay.start());
  set_quit(td);
  relay.post(event_type::EV_ABORT);
  relay.post(event_type::EV_QUIT);
  relay.post(event_type::EV_REBOOT);
  relay.finish();
  EXPECT_EQ(keyboard_events(), (std::vector{event_type::EV_QUIT}));
}

TEST_F(KeyRelay, WithoutItsThreadPostingPushesDirectly) {
  key_relay relay(td);
  relay.post(event_type::EV_ABORT);
  EXPECT_EQ(keyboard_events(), (std::vector{event_type::EV_ABORT}));
}

}  // namespace
}  // namespace dalvo
