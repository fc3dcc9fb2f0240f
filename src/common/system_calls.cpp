// The POSIX table and the switch between tables.
#include "common/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace dalvo {
namespace {

// Forwards each base-class call to POSIX or the standard library, and keeps the process-wide
// pointer that decides which table os() hands out. That pointer is loaded on every os() call, so a
// table swapped in by scoped_system_calls serves the next call, while a reference taken earlier
// still reaches the old one.
system_calls posix_calls;
std::atomic<system_calls*> in_force{&posix_calls};

}  // namespace

int system_calls::open(const char* path, int flags) { return ::open(path, flags); }
ssize_t system_calls::read(int fd, void* buf, std::size_t len) { return ::read(fd, buf, len); }
ssize_t system_calls::write(int fd, const void* buf, std::size_t len) {
  return ::write(fd, buf, len);
}
int system_calls::poll(pollfd* fds, nfds_t count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
}
int system_calls::start_thread(pthread_t* id, thread_body body, void* arg) {
  return pthread_create(id, nullptr, body, arg);
}
void* system_calls::allocate(std::size_t bytes) { return std::malloc(bytes); }
void* system_calls::allocate_zeroed(std::size_t count, std::size_t size) {
  return std::calloc(count, size);
}
system_calls::clock::time_point system_calls::now() { return clock::now(); }
void system_calls::sleep_until(clock::time_point when) { std::this_thread::sleep_until(when); }
// Built on the virtual now and sleep_until, so a table that overrides those two also controls this
// wait.
void system_calls::wait_for_tick(std::chrono::milliseconds period) { sleep_until(now() + period); }

system_calls& os() { return *in_force.load(std::memory_order_acquire); }

scoped_system_calls::scoped_system_calls(system_calls& table)
    : previous_(in_force.exchange(&table, std::memory_order_acq_rel)) {}
scoped_system_calls::~scoped_system_calls() {
  // The store is unconditional, so nested scopes must end in reverse order or a stale table comes
  // back.
  in_force.store(previous_, std::memory_order_release);
}

}  // namespace dalvo
