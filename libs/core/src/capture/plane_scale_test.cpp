#include "plane_scale.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using orvanel_core::capture::detail::shrink_rows_three_to_two;

TEST(ShrinkThreeToTwo, EveryOutputIsTheRoundedQuarterBlend) {
  // Widths that end on a whole step of sixteen outputs, mid-step, and below one step; two rows
  // with padded strides. Every value of the source occurs at every position of a group.
  for (std::uint32_t dst_width : {2u, 14u, 16u, 30u, 1280u}) {
    const std::uint32_t src_width = dst_width * 3 / 2;
    const std::size_t src_stride = src_width + 5, dst_stride = dst_width + 3;
    std::vector<std::uint8_t> src(src_stride * 2), dst(dst_stride * 2, 0xEE);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
    shrink_rows_three_to_two(src.data(), src_stride, dst.data(), dst_stride, dst_width, 2);
    for (std::uint32_t r = 0; r < 2; ++r) {
      const std::uint8_t* s = &src[r * src_stride];
      const std::uint8_t* d = &dst[r * dst_stride];
      for (std::uint32_t k = 0; k < dst_width / 2; ++k) {
        ASSERT_EQ(d[2 * k], (3 * s[3 * k] + s[3 * k + 1] + 2) / 4) << dst_width << " row " << r << " pair " << k;
        ASSERT_EQ(d[2 * k + 1], (s[3 * k + 1] + 3 * s[3 * k + 2] + 2) / 4) << dst_width << " row " << r << " pair " << k;
      }
      EXPECT_EQ(d[dst_width], 0xEE) << "wrote past the row";
    }
  }
}

TEST(ShrinkThreeToTwo, FlatLevelsStayExact) {
  for (int level : {0, 1, 128, 254, 255}) {
    std::vector<std::uint8_t> src(48, static_cast<std::uint8_t>(level)), dst(32);
    shrink_rows_three_to_two(src.data(), 48, dst.data(), 32, 32, 1);
    for (std::uint8_t v : dst) ASSERT_EQ(v, level);
  }
}

}  // namespace
