// Wall-clock and memory bounds of the tests, for builds that run slower or hold more.
//
// A test's bound of wall-clock time is what the behaviour needs with a margin that a loaded
// 2-core machine keeps. A build that runs our code several times slower (the sanitizers') gives
// each of its tests a factor for those bounds in ORVANEL_TEST_TIME_SCALE, and one for the bounds
// of memory a test measures in ORVANEL_TEST_MEMORY_SCALE (its allocator pads every block and
// keeps freed ones a while): cmake/orvanel.cmake sets both from the build's cache variables of
// the same names. Unset, each is 1, as in the normal build. A scale only widens a bound, never
// drops it; a value that is not a whole number from 1 to 100 stops the test program.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvanel_test {

namespace detail {
inline int scale_from_environment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 1;
  int value = 0;
  for (const char c : std::string_view(text)) {
    if (c < '0' || c > '9' || value > 100) {
      value = 0;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 100) {
    std::fprintf(stderr, "%s=%s: a scale is a whole number from 1 to 100\n", name, text);
    std::abort();
  }
  return value;
}
}  // namespace detail

// The factor of this build's wall-clock bounds (1 in the normal build).
inline int time_scale() {
  static const int scale = detail::scale_from_environment("ORVANEL_TEST_TIME_SCALE");
  return scale;
}

// The factor of this build's bounds of memory (1 in the normal build).
inline int memory_scale() {
  static const int scale = detail::scale_from_environment("ORVANEL_TEST_MEMORY_SCALE");
  return scale;
}

// A wall-clock bound of this build: `bound` in the normal build, time_scale() times it here.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> bound) {
  return bound * time_scale();
}

// A bound of memory (in any unit) of this build.
inline long long scaled_memory(long long bound) { return bound * memory_scale(); }

}  // namespace orvanel_test
