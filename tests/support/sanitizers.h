// sanitizers: whether this test binary runs under a sanitizer.
//
// A few end-to-end tests replace C library functions or limit the service's
// address space; a sanitizer's runtime rules both out, so those tests skip.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DALVO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DALVO_SANITIZED 1
#endif
#endif
