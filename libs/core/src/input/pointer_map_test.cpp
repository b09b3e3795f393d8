#include "orvanel_core/input/pointer_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using orvanel_core::input::map_axis;
using orvanel_core::input::wheel_steps;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(MapAxis, FractionsLandInsideTheRectangle) {
  struct Case {
    float fraction;
    std::uint32_t size;
    std::int32_t origin;
    std::int32_t want;
  };
  const Case cases[] = {
      {0.0F, 1920, 0, 0},
      {1.0F, 1920, 0, 1919},
      {0.5F, 1920, 0, 960},
      {0.5F, 1080, 0, 540},
      {1.0F, 1080, 0, 1079},
      {0.5F, 3, 0, 2},           // 1.5 rounds away from zero
      {0.5F, 1280, 1920, 2560},  // a second monitor to the right
      {-0.2F, 1280, 1920, 1920},
      {1.7F, 1280, 1920, 3199},
      {kNaN, 1280, 1920, 1920},
      {kInf, 1280, 1920, 3199},
      {-kInf, 1280, 1920, 1920},
      {1e30F, 100, 0, 99},
      {0.5F, 1920, -1920, -960},  // a monitor left of the origin
      {0.99F, 0, 40, 40},         // size 0 counts as 1: the origin column
      {0.0F, 1, 7, 7},
      // Saturation and clamping near the i32 bounds never overflow.
      {1.0F, 4000000000U, 0, kMax - 1},  // the size saturates to INT32_MAX
      {1.0F, 100, kMax - 10, kMax},
      {0.0F, 100, kMax - 10, kMax - 10},
      {-1.0F, 100, kMin, kMin},
      {1e30F, 100, kMin, kMin + 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_axis(c.fraction, c.size, c.origin), c.want)
        << "fraction=" << c.fraction << " size=" << c.size << " origin=" << c.origin;
  }
}

TEST(WheelSteps, RoundsDeltaOverFortyAndBoundsIt) {
  struct Case {
    float delta_y;
    std::int32_t want;
  };
  const Case cases[] = {
      {100.0F, 3},  // 2.5 rounds to 3
      {20.0F, 1},   // 0.5 rounds away from zero
      {19.0F, 0},
      {-20.0F, -1},
      {-60.0F, -2},
      {0.0F, 0},
      {-0.0F, 0},
      {120.0F, 3},
      {800.0F, 20},
      {820.0F, 20},
      {1e30F, 20},
      {-1e30F, -20},
      {kInf, 20},
      {-kInf, -20},
      {kNaN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(wheel_steps(c.delta_y), c.want) << "delta_y=" << c.delta_y;
}

}  // namespace
