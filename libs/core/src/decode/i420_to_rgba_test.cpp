#include "orvanel_core/decode/i420_to_rgba.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using orvanel_core::decode::I420View;
using orvanel_core::decode::i420_to_rgba;

std::array<std::uint8_t, 4> one_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  std::array<std::uint8_t, 4> out{};
  i420_to_rgba(I420View{&y, &u, &v, 1, 1, 1, 1}, out.data());
  return out;
}

struct PixelCase {
  std::uint8_t y, u, v;
  std::array<std::uint8_t, 4> rgba;
};

class ConversionTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ConversionTest, LimitedRangeBt601) {
  const PixelCase& c = GetParam();
  EXPECT_EQ(one_pixel(c.y, c.u, c.v), c.rgba);
}

// The encoder's values for black, white, grey and the primaries come back as those colours.
INSTANTIATE_TEST_SUITE_P(
    Values, ConversionTest,
    ::testing::Values(PixelCase{16, 128, 128, {0, 0, 0, 255}},         // black
                      PixelCase{235, 128, 128, {255, 255, 255, 255}},  // white
                      PixelCase{126, 128, 128, {128, 128, 128, 255}},  // mid grey
                      PixelCase{82, 90, 240, {255, 1, 0, 255}},        // the encoder's red
                      PixelCase{144, 54, 34, {0, 254, 0, 255}},        // green
                      PixelCase{41, 240, 110, {0, 0, 255, 255}},       // blue
                      PixelCase{255, 128, 255, {255, 175, 255, 255}},  // R and B clamped at 255
                      PixelCase{0, 255, 0, {0, 36, 238, 255}}));       // below black: R clamped at 0

TEST(I420ToRgba, EachPixelTakesTheChromaOfItsBlock) {
  // 4 × 4 luma, 2 × 2 chroma with a row stride of 3 and a luma stride of 5 (padding must be
  // skipped). Chroma sample (cx, cy) is marked by U = 10 × (cy × 2 + cx) + 100, V = 128.
  std::vector<std::uint8_t> y(5 * 4, 128);
  std::vector<std::uint8_t> u = {100, 110, 0, 120, 130, 0};
  std::vector<std::uint8_t> v(6, 128);
  std::vector<std::uint8_t> rgba(4 * 4 * 4);
  i420_to_rgba(I420View{y.data(), u.data(), v.data(), 5, 3, 4, 4}, rgba.data());
  auto blue_at = [&](int px, int py) { return rgba[(py * 4 + px) * 4 + 2]; };
  auto blue_for_u = [](int uu) { return one_pixel(128, static_cast<std::uint8_t>(uu), 128)[2]; };
  EXPECT_EQ(blue_at(0, 0), blue_for_u(100));
  EXPECT_EQ(blue_at(1, 1), blue_for_u(100));  // pixel (1, 1): chroma (0, 0)
  EXPECT_EQ(blue_at(2, 3), blue_for_u(130));  // pixel (2, 3): chroma (1, 1)
  EXPECT_EQ(blue_at(3, 0), blue_for_u(110));
  EXPECT_EQ(blue_at(0, 2), blue_for_u(120));
}

TEST(I420ToRgba, OddWidthUsesTheLastChromaColumn) {
  std::vector<std::uint8_t> y = {50, 60, 70};
  std::vector<std::uint8_t> u = {128, 200};
  std::vector<std::uint8_t> v = {128, 128};
  std::vector<std::uint8_t> rgba(3 * 4);
  i420_to_rgba(I420View{y.data(), u.data(), v.data(), 3, 2, 3, 1}, rgba.data());
  EXPECT_EQ(rgba[2 * 4 + 2], one_pixel(70, 200, 128)[2]);
  EXPECT_EQ(rgba[1 * 4 + 2], one_pixel(60, 128, 128)[2]);
}

}  // namespace
