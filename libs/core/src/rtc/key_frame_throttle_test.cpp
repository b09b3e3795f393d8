#include "orvanel_core/rtc/key_frame_throttle.hpp"

#include <gtest/gtest.h>

namespace {

using orvanel_core::rtc::KeyFrameThrottle;
using namespace std::chrono_literals;

TEST(KeyFrameThrottle, OneRequestEach500Ms) {
  KeyFrameThrottle throttle;
  const auto t0 = KeyFrameThrottle::Clock::time_point{} + 100s;
  const std::pair<std::chrono::milliseconds, bool> steps[] = {
      {0ms, true}, {1ms, false}, {499ms, false}, {500ms, true}, {900ms, false}, {1000ms, true}, {5000ms, true},
  };
  for (const auto& [at, allowed] : steps) EXPECT_EQ(throttle.allow(t0 + at), allowed) << at.count() << " ms";
}

}  // namespace
