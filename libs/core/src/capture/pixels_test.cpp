#include "pixels.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orvanel_core::capture::detail::PixelLayout;
using orvanel_core::capture::detail::to_rgba;

TEST(ToRgba, EveryChannelLayout) {
  // One pixel R=0x11, G=0x22, B=0x33 with a junk fourth byte, in several server layouts.
  struct Case {
    PixelLayout layout;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {{2, 1, 0}, {0x33, 0x22, 0x11, 0x99}},  // B G R X: the usual 24-bit TrueColor, LSB first
      {{0, 1, 2}, {0x11, 0x22, 0x33, 0x99}},  // R G B X
      {{1, 2, 3}, {0x99, 0x11, 0x22, 0x33}},  // X R G B: the same masks, MSB first
      {{3, 2, 1}, {0x99, 0x33, 0x22, 0x11}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[4] = {};
    to_rgba(c.bytes.data(), 4, c.layout, 1, 1, out);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[1], 0x22);
    EXPECT_EQ(out[2], 0x33);
    EXPECT_EQ(out[3], 0xFF);
  }
}

TEST(ToRgba, SkipsRowPaddingAndCropsColumns) {
  // 3 × 2 source pixels in rows of 16 bytes; take the left 2 × 2.
  std::vector<std::uint8_t> src(32, 0xEE);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* p = &src[std::size_t(y) * 16 + std::size_t(x) * 4];
      p[0] = static_cast<std::uint8_t>(10 * y + x);  // blue marks the position
      p[1] = 0;
      p[2] = 0;
    }
  std::vector<std::uint8_t> out(2 * 2 * 4, 0);
  to_rgba(src.data(), 16, PixelLayout{}, 2, 2, out.data());
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[4 + 2], 1);
  EXPECT_EQ(out[8 + 2], 10);
  EXPECT_EQ(out[12 + 2], 11);
}

}  // namespace
