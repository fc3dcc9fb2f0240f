// The few things that differ between Linux, FreeBSD and macOS, named by
// feature. Everything platform-specific in the project lives here, so the
// rest of the code never tests an operating system itself.
#pragma once

#include <pthread.h>

#include <cstdio>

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

}  // namespace dalvo::platform
