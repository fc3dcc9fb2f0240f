// A preloadable stand-in for pthread_create that refuses chosen calls, so that
// end-to-end tests can watch the real service cope with a producer thread
// that cannot start. DALVO_TEST_FAIL_THREAD_STARTS lists the 1-based numbers
// of the calls to refuse, separated by commas (e.g. "3" or "2,3,4"). Only the
// calls of the first calling thread (the service's main thread) are counted;
// threads that other threads start are always let through.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool listed(const char* list, int n) {
  const std::string wanted = std::to_string(n);
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (item == wanted) return true;
      item.clear();
      if (*p == '\0') return false;
    } else {
      item += *p;
    }
  }
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*),
                              void* arg) {
  using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
  static const pthread_t first_caller = pthread_self();
  if (!pthread_equal(pthread_self(), first_caller)) return real(thread, attr, body, arg);
  static std::atomic<int> calls{0};
  const int n = ++calls;
  const char* refuse = std::getenv("DALVO_TEST_FAIL_THREAD_STARTS");
  if (refuse && listed(refuse, n)) return EAGAIN;
  return real(thread, attr, body, arg);
}
