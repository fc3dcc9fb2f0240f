// dalvo_with_faults: the dalvo program with a system-call table that fails
// or holds back chosen calls, for end-to-end tests of what a real system
// rarely or never does. The program is the service itself (run_service);
// only the table differs. DALVO_TEST_FAULTS lists the faults, separated by
// commas:
//   refuse_thread_start=K[+K...]  refuse the Kth thread start of the main
//                                 thread (1 the signal watcher, 2 Keyboard,
//                                 3 Pipe, 4 Alarm)
//   fail_allocations_from=N       the synthesis allocator has no memory from
//                                 its Nth call on
//   short_write_at=N              the Nth frame write puts out only its first
//                                 half (as a pipe with a small PIPE_BUF may)
//   ticks_on_fds=R+W              the alarm ticks once per byte read from
//                                 descriptor R, and writes one byte to W each
//                                 time it waits again (its tick is queued by
//                                 then); at the end of R it ticks as usual
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/system_calls.h"
#include "service/service.h"

namespace {

using namespace dalvo;

std::vector<long> numbers_in(const std::string& list) {
  std::vector<long> out;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find('+', at);
    out.push_back(std::strtol(list.substr(at, end - at).c_str(), nullptr, 10));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

class faulty_calls : public system_calls {
 public:
  explicit faulty_calls(const std::string& faults) {
    std::size_t at = 0;
    while (at < faults.size()) {
      std::size_t end = faults.find(',', at);
      if (end == std::string::npos) end = faults.size();
      const std::string item = faults.substr(at, end - at);
      const std::size_t eq = item.find('=');
      const std::string name = item.substr(0, eq);
      const std::vector<long> values =
          eq == std::string::npos ? std::vector<long>{} : numbers_in(item.substr(eq + 1));
      if (name == "refuse_thread_start") refused_starts_ = values;
      if (name == "fail_allocations_from" && !values.empty()) fail_allocations_from_ = values[0];
      if (name == "short_write_at" && !values.empty()) short_write_at_ = values[0];
      if (name == "ticks_on_fds" && values.size() == 2) {
        tick_in_ = static_cast<int>(values[0]);
        tick_out_ = static_cast<int>(values[1]);
      }
      at = end + 1;
    }
  }

  int start_thread(pthread_t* id, thread_body body, void* arg) override {
    // Only the main thread's starts are counted: the keyboard's relay thread
    // is started by the Keyboard thread.
    if (pthread_equal(pthread_self(), main_thread_)) {
      const long n = ++main_starts_;
      for (long refused : refused_starts_)
        if (refused == n) return EAGAIN;
    }
    return system_calls::start_thread(id, body, arg);
  }

  void* allocate(std::size_t bytes) override {
    return no_memory() ? nullptr : system_calls::allocate(bytes);
  }
  void* allocate_zeroed(std::size_t count, std::size_t size) override {
    return no_memory() ? nullptr : system_calls::allocate_zeroed(count, size);
  }

  ssize_t write(int fd, const void* buf, std::size_t len) override {
    if (++writes_ == short_write_at_ && len > 1) len /= 2;
    return system_calls::write(fd, buf, len);
  }

  void wait_for_tick(std::chrono::milliseconds period) override {
    if (tick_in_ < 0) return system_calls::wait_for_tick(period);
    const char queued = 't';
    [[maybe_unused]] ssize_t w = ::write(tick_out_, &queued, 1);
    char byte = 0;
    for (;;) {
      const ssize_t n = ::read(tick_in_, &byte, 1);
      if (n == 1) return;
      if (n < 0 && errno == EINTR) continue;
      tick_in_ = -1;  // the test let go of the ticks: the clock takes over
      return system_calls::wait_for_tick(period);
    }
  }

 private:
  bool no_memory() {
    return fail_allocations_from_ > 0 && ++allocations_ >= fail_allocations_from_;
  }

  const pthread_t main_thread_ = pthread_self();
  std::vector<long> refused_starts_;
  std::atomic<long> main_starts_{0};
  long fail_allocations_from_ = 0;
  std::atomic<long> allocations_{0};
  long short_write_at_ = 0;
  std::atomic<long> writes_{0};
  int tick_in_ = -1;
  int tick_out_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const char* faults = std::getenv("DALVO_TEST_FAULTS");
  static faulty_calls table(faults != nullptr ? faults : "");
  scoped_system_calls in_force(table);
  return run_service(argc, argv);
}
