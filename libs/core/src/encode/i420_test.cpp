/*
 * Checks the RGBA to I420 conversion against fixed values: the colour formula, which source pixel
 * chroma is taken from, and the plane sizes for even and odd pictures.
 */
#include "orvanel_core/encode/i420.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using orvanel_core::encode::I420Picture;
using orvanel_core::encode::rgba_to_i420;

struct ColourCase {
  std::array<std::uint8_t, 3> rgb;
  int y, u, v;
};

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

// Red, traced: Y = ((66 * 255 + 128) >> 8) + 16 = 66 + 16 = 82. U = ((-38 * 255 + 128) >> 8) + 128
// = -38 + 128 = 90, as the shift rounds towards minus infinity. V = 112 + 128 = 240.
TEST_P(ColourTest, LimitedRangeBt601) {
  const ColourCase& c = GetParam();
  // A 2 × 2 block of one colour, alpha varied to show it is ignored.
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {c.rgb[0], c.rgb[1], c.rgb[2], static_cast<std::uint8_t>(i * 80)});
  I420Picture pic;
  rgba_to_i420(rgba.data(), 2, 2, pic);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pic.y()[i], c.y);
  EXPECT_EQ(pic.u()[0], c.u);
  EXPECT_EQ(pic.v()[0], c.v);
}

INSTANTIATE_TEST_SUITE_P(Values, ColourTest,
                         ::testing::Values(ColourCase{{255, 255, 255}, 235, 128, 128},
                                           ColourCase{{0, 0, 0}, 16, 128, 128},
                                           ColourCase{{255, 0, 0}, 82, 90, 240},
                                           ColourCase{{0, 255, 0}, 144, 54, 34},
                                           ColourCase{{0, 0, 255}, 41, 240, 110}));

TEST(RgbaToI420, ChromaComesFromTheTopLeftPixelOfEachBlock) {
  // 4 × 2: block 0 is red at the top left and white elsewhere, block 1 is white with a red
  // pixel at its bottom right.
  const std::uint8_t R[4] = {255, 0, 0, 255}, W[4] = {255, 255, 255, 255};
  const std::uint8_t* px[2][4] = {{R, W, W, W}, {W, W, W, R}};
  std::vector<std::uint8_t> rgba;
  for (auto& row : px)
    for (auto* p : row) rgba.insert(rgba.end(), p, p + 4);
  I420Picture pic;
  rgba_to_i420(rgba.data(), 4, 2, pic);
  // Pure red's values: averaging the block would have pulled them towards white's 128.
  EXPECT_EQ(pic.u()[0], 90);
  EXPECT_EQ(pic.v()[0], 240);
  EXPECT_EQ(pic.u()[1], 128);
  EXPECT_EQ(pic.v()[1], 128);
  EXPECT_EQ(pic.y()[0], 82);
  // Luma is kept for each pixel, so the red one that chroma passed over still shows here.
  EXPECT_EQ(pic.y()[7], 82);
}

TEST(RgbaToI420, PlaneSizesAndStridesOf720p) {
  std::vector<std::uint8_t> rgba(std::size_t{1280} * 720 * 4, 200);
  I420Picture pic;
  rgba_to_i420(rgba.data(), 1280, 720, pic);
  EXPECT_EQ(pic.y_size(), 921600u);
  EXPECT_EQ(pic.uv_size(), 230400u);
  EXPECT_EQ(pic.y_stride(), 1280u);
  EXPECT_EQ(pic.uv_stride(), 640u);
  EXPECT_EQ(pic.data.size(), 921600u + 2 * 230400u);
}

// 5x3 gives chroma planes of 2x1, two bytes each. The last column and row have luma but no chroma
// of their own.
TEST(RgbaToI420, OddSidesRoundChromaDown) {
  std::vector<std::uint8_t> rgba(std::size_t{5} * 3 * 4, 0);
  I420Picture pic;
  rgba_to_i420(rgba.data(), 5, 3, pic);
  EXPECT_EQ(pic.uv_stride(), 2u);
  EXPECT_EQ(pic.data.size(), 15u + 2 * 2u);
}

}  // namespace
