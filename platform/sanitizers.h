// Whether this build runs under AddressSanitizer or ThreadSanitizer: gcc says so with a
// macro, clang through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define PST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PST_THREAD_SANITIZER 1
#endif
#endif
