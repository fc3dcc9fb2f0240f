// manual_clock: a system-call table whose time moves only when a test says.
//
// now() reads a virtual clock. sleep_until either returns at once, moving the
// clock to the wake-up time (free_running), or blocks the sleeper until the
// test calls advance(), which also moves the clock there (stepped). Every
// other call goes to the real system. Tests of the tick, the receive time-out
// and the retry pacing then look at the exact times asked for instead of
// measuring elapsed time under an unknown load.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "common/system_calls.h"

namespace dalvo::test {

class manual_clock : public system_calls {
 public:
  enum class mode { free_running, stepped };
  using duration = clock::duration;

  explicit manual_clock(mode m = mode::free_running) : mode_(m) {}

  clock::time_point now() override {
    std::lock_guard guard(lock_);
    return now_;
  }

  void sleep_until(clock::time_point when) override {
    std::unique_lock guard(lock_);
    sleeps_.push_back(when - now_);
    if (mode_ == mode::stepped) {
      sleeper_ = when;
      changed_.notify_all();
      changed_.wait(guard, [&] { return !sleeper_; });
    } else if (when > now_) {
      now_ = when;
    }
    changed_.notify_all();
  }

  // Stepped mode: waits until a thread sleeps, and returns for how long it
  // asked to (measured from the virtual now); nothing on time-out.
  std::optional<duration> wait_for_sleeper(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, timeout, [&] { return sleeper_.has_value(); }))
      return std::nullopt;
    return *sleeper_ - now_;
  }

  // Stepped mode: lets the sleeping thread wake at the time it asked for.
  void advance() {
    std::lock_guard guard(lock_);
    if (!sleeper_) return;
    if (*sleeper_ > now_) now_ = *sleeper_;
    sleeper_.reset();
    changed_.notify_all();
  }

  // Every sleep asked for so far, each measured from the then virtual now.
  std::vector<duration> sleeps() const {
    std::lock_guard guard(lock_);
    return sleeps_;
  }
  // The virtual time passed since the start.
  duration elapsed() const {
    std::lock_guard guard(lock_);
    return now_ - clock::time_point{};
  }

 protected:
  // Moves the virtual clock on (for a derived table whose poll stands for a
  // wait that timed out).
  void pass(duration d) {
    std::lock_guard guard(lock_);
    now_ += d;
  }

 private:
  const mode mode_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  clock::time_point now_{};
  std::optional<clock::time_point> sleeper_;
  std::vector<duration> sleeps_;
};

}  // namespace dalvo::test
