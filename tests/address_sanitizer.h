// Whether this build runs under AddressSanitizer or ThreadSanitizer, which tests that cap the
// address space, count the heap or measure peak memory must allow for.
#ifndef PATHCLEAR_TESTS_ADDRESS_SANITIZER_H_
#define PATHCLEAR_TESTS_ADDRESS_SANITIZER_H_

namespace pathclear::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;  // g++ and clang both say so with this macro
#else
inline constexpr bool kAddressSanitizer = false;  // a build without AddressSanitizer
#endif

#if defined(PATHCLEAR_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = true;  // set by the build for ThreadSanitizer
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace pathclear::test

#endif  // PATHCLEAR_TESTS_ADDRESS_SANITIZER_H_
