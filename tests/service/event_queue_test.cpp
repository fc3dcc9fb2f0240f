// The event queue: capacity fifteen, blocking at both ends, strict FIFO order
// across the wrap, frames carried whole by value, and a clean-up that drops
// everything and lets waiting producers in.
#include "service/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Allocations made anywhere in this program are counted (where the runtime
// lets a program replace the global allocation functions: the sanitizers'
// runtimes bring their own), so a test can show that events carry their
// frames without one.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define DALVO_NO_ALLOCATOR_HOOK 1
#endif
#endif

namespace {
std::atomic<long> allocations{0};
}  // namespace

#ifndef DALVO_NO_ALLOCATOR_HOOK
constexpr bool allocations_are_counted = true;
void* operator new(std::size_t n) {
  allocations.fetch_add(1);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// GCC sees the free below inlined where a new-expression allocated, and
// takes it for a mismatch; here operator new is malloc itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#else
constexpr bool allocations_are_counted = false;
#endif

namespace dalvo {
namespace {

using namespace std::chrono_literals;
constexpr auto generous = 10s;   // for what must happen
constexpr auto a_while = 150ms;  // for what must not happen (yet)

event tick() { return {event_source::alarm, event_type::tick}; }

// A received frame whose bytes tell `n`.
event frame_event(int n) {
  event ev{event_source::pipe, event_type::frame_received};
  ev.frame.type = MSG_SIGNAL_DATA;
  ev.frame.data.signal_data.index = static_cast<std::uint8_t>(n);
  ev.frame.data.signal_data.count = static_cast<std::uint8_t>(n >> 8);
  for (int k = 0; k < signal_chunk_samples; ++k)
    ev.frame.data.signal_data.samples[k] = static_cast<float>(n * 1000 + k);
  return ev;
}
int number_of(const event& ev) {
  return ev.frame.data.signal_data.index | ev.frame.data.signal_data.count << 8;
}
bool carries_whole_frame(const event& ev, int n) {
  // Field by field: a copy need not keep the record's padding bytes.
  const message_signal_data& got = ev.frame.data.signal_data;
  const message_signal_data& want = frame_event(n).frame.data.signal_data;
  return ev.type == event_type::frame_received && ev.frame.type == MSG_SIGNAL_DATA &&
         got.index == want.index && got.count == want.count &&
         std::memcmp(got.samples, want.samples, sizeof want.samples) == 0;
}

// A key event whose source and type together encode a small number, so that
// order can be checked without any allocation.
event numbered(int n) { return {static_cast<event_source>(n % 3), static_cast<event_type>(n % 5)}; }
bool is_numbered(const event& ev, int n) {
  return ev.source == static_cast<event_source>(n % 3) && ev.type == static_cast<event_type>(n % 5);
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

// A count that a test can wait on: each producer that got its event in
// adds one.
class arrivals {
 public:
  void add() {
    std::lock_guard guard(lock_);
    ++count_;
    changed_.notify_all();
  }
  // True as soon as the count reaches `n`; false if it does not within the time.
  bool reach(int n, std::chrono::milliseconds within) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, within, [&] { return count_ >= n; });
  }
  int now() {
    std::lock_guard guard(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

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

TEST(EventQueue, CarriesEachFrameWholeByValueWithoutAnAllocation) {
  event_queue queue;
  const long before = allocations.load();
  // Past the wrap, at every fill level up to full.
  int pushed = 0, popped = 0;
  for (int batch = 1; batch <= 15; ++batch) {
    for (int i = 0; i < batch; ++i) queue.push(frame_event(pushed++));
    for (int i = 0; i < batch; ++i) ASSERT_TRUE(carries_whole_frame(queue.pop(), popped++));
  }
  if (allocations_are_counted) {
    EXPECT_EQ(allocations.load(), before);
  }
}

TEST(EventQueue, CleanupDropsEverythingQueuedAndEmptiesTheQueue) {
  event_queue queue;
  for (int i = 0; i < 10; ++i) queue.push(tick());
  for (int i = 0; i < 10; ++i) queue.pop();
  for (int i = 0; i < 15; ++i) queue.push(i % 2 ? tick() : frame_event(i));
  queue.cleanup();
  EXPECT_TRUE(queue.empty());
  queue.push(frame_event(77));
  EXPECT_TRUE(carries_whole_frame(queue.pop(), 77));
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
  arrivals done;
  auto first = in_background([&] {
    queue.push(numbered(1));
    done.add();
  });
  auto second = in_background([&] {
    queue.push(numbered(2));
    done.add();
  });
  release_blocked_producers on_failure{queue};
  EXPECT_FALSE(finishes(first, a_while));
  EXPECT_EQ(done.now(), 0);

  queue.pop();
  ASSERT_TRUE(done.reach(1, generous));
  EXPECT_FALSE(done.reach(2, a_while)) << "both producers got in through one freed slot";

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
        event ev = frame_event(i);
        ev.frame.type = static_cast<std::uint8_t>(p);
        queue.push(ev);
      }
    });
  }
  int next[producers] = {};
  for (int n = 0; n < producers * per_producer; ++n) {
    const event ev = queue.pop();
    const int p = ev.frame.type;
    ASSERT_LT(p, producers);
    ASSERT_EQ(number_of(ev), next[p]++) << "producer " << p;
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace dalvo
