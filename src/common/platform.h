// The few things that differ between Linux, FreeBSD and macOS, named by
// feature. Everything platform-specific in the project lives here, so the
// rest of the code never tests an operating system itself.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#endif

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace dalvo::platform {

// Log lines print a thread's own identifier. Linux's pthread_t is an integer
// and is printed with "%ld"; on FreeBSD and macOS it is a pointer, printed
// with "%p". THREAD_ID_FMT is the conversion, thread_id_arg() the argument.
#if defined(__linux__)
#define DALVO_THREAD_ID_FMT "%ld"
inline long thread_id_arg(pthread_t id) { return static_cast<long>(id); }
#else
#define DALVO_THREAD_ID_FMT "%p"
inline const void* thread_id_arg(pthread_t id) { return reinterpret_cast<const void*>(id); }
#endif

// Keyboard bytes come through the C library's buffered standard input: getc
// on Linux and FreeBSD, getchar on macOS, with the same behaviour.
inline int read_keyboard_byte() {
#if defined(__APPLE__)
  return std::getchar();
#else
  return std::getc(stdin);
#endif
}

// A child process can ask the kernel to kill it when its parent dies, so a
// test harness killed outright leaves no service behind. Only Linux offers
// this; elsewhere the call does nothing and returns false. Async-signal-safe:
// meant for the gap between fork and exec.
inline bool kill_me_when_parent_dies() {
#if defined(__linux__)
  return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
#else
  return false;
#endif
}

// The processor time another process has used so far, where the system can
// tell (a per-process CPU clock); nothing elsewhere.
inline std::optional<std::chrono::microseconds> cpu_time_of(pid_t pid) {
#if defined(__APPLE__)
  (void)pid;
  return std::nullopt;
#else
  clockid_t id;
  timespec ts{};
  if (clock_getcpuclockid(pid, &id) != 0 || clock_gettime(id, &ts) != 0) return std::nullopt;
  return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::nanoseconds(ts.tv_nsec));
#endif
}

// The processors this process may run on: Linux can confine a process to
// some of the machine's (taskset, cgroups, a batch scheduler's allocation);
// elsewhere, every processor the machine has. At least 1.
inline unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace dalvo::platform
