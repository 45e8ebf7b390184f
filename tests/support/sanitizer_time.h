// Wall-clock bounds for the few tests that check a real-time path ends
// "soon": the sanitizer build runs the same code several times slower, so a
// bound met with room to spare in the normal build is stretched there
// instead of failing on the instrumentation's cost.
#pragma once

#include <chrono>

namespace tv::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

template <class Rep, class Period>
constexpr auto stretched(std::chrono::duration<Rep, Period> bound) {
  return bound * kSanitizerSlowdown;
}

}  // namespace tv::testing
