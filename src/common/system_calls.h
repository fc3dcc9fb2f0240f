// system_calls: the operating-system calls of the FIFO and thread layers and
// of the synthesis allocator, behind one replaceable table.
//
// Production code calls os().read(...) and so on; the table in force is the
// plain POSIX one unless a test installs its own for a while. A test table
// derives from system_calls and overrides only what it wants to change: fail
// the Nth write, return a frame in pieces, start no thread, refuse memory,
// or let time pass without waiting. The clock (now, sleep_until) belongs to
// the table too, so the 100 ms tick and the 500 ms limits can be driven by a
// test instead of the wall clock; the wait between two alarm ticks has a call
// of its own, so a test can hand out ticks one by one.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace dalvo {

class system_calls {
 public:
  using clock = std::chrono::steady_clock;
  using thread_body = void* (*)(void*);

  system_calls() = default;
  virtual ~system_calls() = default;
  system_calls(const system_calls&) = delete;
  system_calls& operator=(const system_calls&) = delete;

  virtual int open(const char* path, int flags);
  virtual ssize_t read(int fd, void* buf, std::size_t len);
  virtual ssize_t write(int fd, const void* buf, std::size_t len);
  virtual int poll(pollfd* fds, nfds_t count, int timeout_ms);
  // pthread_create with default attributes: 0 or an error number.
  virtual int start_thread(pthread_t* id, thread_body body, void* arg);
  // Memory for the synthesis vector allocator, as malloc gives it (it is
  // freed with free); nullptr when there is none.
  virtual void* allocate(std::size_t bytes);
  // The same, `count` objects of `size` bytes, every byte zero (calloc).
  virtual void* allocate_zeroed(std::size_t count, std::size_t size);
  virtual clock::time_point now();
  virtual void sleep_until(clock::time_point when);
  // The wait between two alarm ticks: one `period` on this table's clock.
  virtual void wait_for_tick(std::chrono::milliseconds period);
};

// The table in force.
system_calls& os();

// Puts `table` in force for its own lifetime and the previous one back
// afterwards. Install it before the threads that use it start, and let it
// go only after they have been joined.
class scoped_system_calls {
 public:
  explicit scoped_system_calls(system_calls& table);
  ~scoped_system_calls();
  scoped_system_calls(const scoped_system_calls&) = delete;
  scoped_system_calls& operator=(const scoped_system_calls&) = delete;

 private:
  system_calls* previous_;
};

}  // namespace dalvo
