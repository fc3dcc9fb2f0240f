// The event queue: capacity fifteen, blocking at both ends, strict FIFO order
// across the wrap, and every queued record released exactly once.
#include "messaging/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <vector>

// Records made by `released_records` are not given back to the allocator
// when deleted; their deletions are counted instead. The address can
// therefore not be reused, and a second delete of the same record shows up as
// a count of 2. ThreadSanitizer's runtime does not let a program replace the
// global allocation functions, so there the counting tests are skipped (the
// other builds run them, and AddressSanitizer also catches leaks and double
// frees on its own).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DALVO_NO_ALLOCATOR_HOOK 1
#endif
#endif

namespace {
constexpr int watch_slots = 64;
std::atomic<void*> watched[watch_slots];
std::atomic<int> releases[watch_slots];

[[maybe_unused]] bool count_if_watched(void* p) {
  if (p == nullptr) return false;
  for (int i = 0; i < watch_slots; ++i) {
    if (watched[i].load() == p) {
      releases[i].fetch_add(1);
      return true;
    }
  }
  return false;
}
}  // namespace

#ifndef DALVO_NO_ALLOCATOR_HOOK
constexpr bool releases_are_counted = true;
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (!count_if_watched(p)) std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  if (!count_if_watched(p)) std::free(p);
}
#else
constexpr bool releases_are_counted = false;
#endif

namespace dalvo {
namespace {

using namespace std::chrono_literals;
constexpr auto generous = 10s;   // for what must happen
constexpr auto a_while = 150ms;  // for what must not happen (yet)

// Hands out watched records and, at the end of a test, reports how often each
// was released and returns their memory.
class released_records {
 public:
  std::unique_ptr<message> make(std::uint8_t id) {
    auto* m = new message{};
    m->type = id;
    watched[used_].store(m);
    releases[used_].store(0);
    ++used_;
    return std::unique_ptr<message>(m);
  }
  int releases_of(int i) const { return releases[i].load(); }
  int made() const { return used_; }
  ~released_records() {
    for (int i = 0; i < used_; ++i) std::free(watched[i].exchange(nullptr));
  }

 private:
  int used_ = 0;
};

event tick() { return {event_source::EV_ALARM, event_type::EV_TICK, nullptr}; }

event message_event(std::unique_ptr<message> m) {
  return {event_source::EV_PIPE, event_type::EV_MESSAGE, std::move(m)};
}

// A key event whose source and type together encode a small number, so that
// order can be checked without any allocation.
event numbered(int n) {
  return {static_cast<event_source>(n % 3), static_cast<event_type>(n % 5), nullptr};
}
bool is_numbered(const event& ev, int n) {
  return ev.source == static_cast<event_source>(n % 3) &&
         ev.type == static_cast<event_type>(n % 5) && ev.data == nullptr;
}

template <class F>
std::future<void> in_background(F f) {
  return std::async(std::launch::async, std::move(f));
}

bool finishes(std::future<void>& f, std::chrono::milliseconds within) {
  return f.wait_for(within) == std::future_status::ready;
}

// Declared after the futures of a test, so that it runs before they are
// waited for: if an assertion ends the test early, producers still blocked on
// the full queue get their slots and the test ends instead of hanging.
struct release_blocked_producers {
  event_queue& queue;
  ~release_blocked_producers() { queue.cleanup(); }
};

template <class Pred>
bool becomes_true(Pred pred, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(EventQueue, HoldsFifteenEventsAndMakesTheSixteenthPushWaitForAPop) {
  event_queue queue;
  auto fifteen = in_background([&] {
    for (int i = 0; i < 15; ++i) queue.push(numbered(i));
  });
  ASSERT_TRUE(finishes(fifteen, generous));

  auto sixteenth = in_background([&] { queue.push(numbered(15)); });
  release_blocked_producers on_failure{queue};
  EXPECT_FALSE(finishes(sixteenth, a_while)) << "the sixteenth push did not wait";
  EXPECT_TRUE(is_numbered(queue.pop(), 0));
  ASSERT_TRUE(finishes(sixteenth, generous));
  for (int i = 1; i <= 15; ++i) EXPECT_TRUE(is_numbered(queue.pop(), i)) << i;
  EXPECT_TRUE(queue.empty());
}

TEST(EventQueue, PopOnAnEmptyQueueWaitsForTheNextPushAndReturnsIt) {
  event_queue queue;
  std::promise<event> popped;
  auto consumer = in_background([&] { popped.set_value(queue.pop()); });
  EXPECT_FALSE(finishes(consumer, a_while)) << "pop returned from an empty queue";
  queue.push(numbered(7));
  ASSERT_TRUE(finishes(consumer, generous));
  EXPECT_TRUE(is_numbered(popped.get_future().get(), 7));
}

TEST(EventQueue, KeepsFirstInFirstOutOrderAcrossTheWrapOfItsIndices) {
  event_queue queue;
  int pushed = 0, popped = 0;
  // Batches of every size from 1 to 15, several times over, so the indices
  // wrap from 15 to 0 at every possible fill level.
  for (int round = 0; round < 4; ++round) {
    for (int batch = 1; batch <= 15; ++batch) {
      for (int i = 0; i < batch; ++i) queue.push(numbered(pushed++));
      for (int i = 0; i < batch; ++i) ASSERT_TRUE(is_numbered(queue.pop(), popped++)) << popped;
    }
  }
  EXPECT_EQ(popped, 4 * 120);
  EXPECT_TRUE(queue.empty());
}

TEST(EventQueue, HandsAPoppedRecordToThePopperWithoutReleasingIt) {
  if (!releases_are_counted) GTEST_SKIP() << "this build cannot count releases";
  released_records records;
  event_queue queue;
  queue.push(message_event(records.make(MSG_GENERATE)));
  event ev = queue.pop();
  ASSERT_NE(ev.data, nullptr);
  EXPECT_EQ(ev.data->type, MSG_GENERATE);
  EXPECT_EQ(records.releases_of(0), 0);
  ev.data.reset();
  EXPECT_EQ(records.releases_of(0), 1);
}

TEST(EventQueue, CleanupReleasesEachQueuedRecordExactlyOnceAndEmptiesTheQueue) {
  if (!releases_are_counted) GTEST_SKIP() << "this build cannot count releases";
  released_records records;
  event_queue queue;
  // Fill past the wrap first so the queued records straddle slot 15.
  for (int i = 0; i < 10; ++i) queue.push(tick());
  for (int i = 0; i < 10; ++i) queue.pop();
  // Eleven records, three ticks and a message event without a record: 15.
  for (int i = 0; i < 11; ++i) {
    queue.push(message_event(records.make(static_cast<std::uint8_t>(i))));
    if (i % 4 == 0) queue.push(tick());
  }
  queue.push({event_source::EV_PIPE, event_type::EV_MESSAGE, nullptr});

  queue.cleanup();

  EXPECT_TRUE(queue.empty());
  for (int i = 0; i < records.made(); ++i) EXPECT_EQ(records.releases_of(i), 1) << "record " << i;
}

TEST(EventQueue, CleanupOfAnEmptyQueueReturnsAtOnce) {
  event_queue queue;
  auto cleanup = in_background([&] { queue.cleanup(); });
  EXPECT_TRUE(finishes(cleanup, generous));
  EXPECT_TRUE(queue.empty());
}

TEST(EventQueue, CleanupWakesAWaitingProducerWhoseEventThenStaysQueued) {
  event_queue queue;
  for (int i = 0; i < 15; ++i) queue.push(tick());
  auto late = in_background([&] { queue.push(numbered(4)); });
  release_blocked_producers on_failure{queue};
  EXPECT_FALSE(finishes(late, a_while));
  queue.cleanup();
  ASSERT_TRUE(finishes(late, generous));
  EXPECT_TRUE(is_numbered(queue.pop(), 4));
  EXPECT_TRUE(queue.empty());
}

TEST(EventQueue, OnePopLetsExactlyOneOfTwoWaitingProducersIn) {
  event_queue queue;
  for (int i = 0; i < 15; ++i) queue.push(tick());
  std::atomic<int> done{0};
  auto first = in_background([&] {
    queue.push(numbered(1));
    ++done;
  });
  auto second = in_background([&] {
    queue.push(numbered(2));
    ++done;
  });
  release_blocked_producers on_failure{queue};
  EXPECT_FALSE(finishes(first, a_while));
  EXPECT_EQ(done.load(), 0);

  queue.pop();
  ASSERT_TRUE(becomes_true([&] { return done.load() >= 1; }, generous));
  EXPECT_FALSE(becomes_true([&] { return done.load() == 2; }, a_while))
      << "both producers got in through one freed slot";

  queue.pop();
  EXPECT_TRUE(finishes(first, generous));
  EXPECT_TRUE(finishes(second, generous));
}

TEST(EventQueue, DeliversEveryEventOfConcurrentProducersInEachProducersOrder) {
  event_queue queue;
  constexpr int producers = 3, per_producer = 3000;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&queue, p] {
      for (int i = 0; i < per_producer; ++i) {
        auto m = std::make_unique<message>();
        m->type = static_cast<std::uint8_t>(p);
        m->data.signal_data.index = static_cast<std::uint8_t>(i);
        m->data.signal_data.count = static_cast<std::uint8_t>(i >> 8);
        queue.push(message_event(std::move(m)));
      }
    });
  }
  int next[producers] = {};
  for (int n = 0; n < producers * per_producer; ++n) {
    event ev = queue.pop();
    ASSERT_NE(ev.data, nullptr);
    const int p = ev.data->type;
    const int i = ev.data->data.signal_data.index | ev.data->data.signal_data.count << 8;
    ASSERT_EQ(i, next[p]++) << "producer " << p;
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(queue.empty());
}

TEST(EventQueue, TheServiceQueueIsOneSharedInstance) {
  ASSERT_TRUE(q.empty());
  queue_push(numbered(3));
  EXPECT_FALSE(q.empty());
  EXPECT_TRUE(is_numbered(queue_pop(), 3));
  queue_push(tick());
  queue_cleanup();
  EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace dalvo
