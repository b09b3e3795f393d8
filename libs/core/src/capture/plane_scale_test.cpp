#include "plane_scale.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using orvanel_core::capture::detail::shrink_rows_three_to_two;

TEST(ShrinkThreeToTwo, EveryOutputIsTheRoundedQuarterBlend) {
  // Widths that end on a whole step of sixteen or thirty-two outputs, mid-step, and below one
  // step; two rows with padded strides. Every value of the source occurs at every position of a
  // group.
  for (std::uint32_t dst_width : {2u, 14u, 16u, 30u, 32u, 48u, 50u, 1280u}) {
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
        ASSERT_EQ(d[2 * k + 1], (s[3 * k + 1] + 3 * s[3 * k + 2] + 2) / 4)
            << dst_width << " row " << r << " pair " << k;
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

namespace fused {

using orvanel_core::capture::detail::shrink_columns_three_to_two;
using orvanel_core::capture::detail::shrink_pixels_to_i420_three_to_two;

// A stand-in converter whose every output sample shows where it came from: Y is a pixel's
// second byte, U and V the first and third byte of each 2 × 2 block's top-left pixel.
int tagged_to_i420(const std::uint8_t* src, int stride, std::uint8_t* y, int ys, std::uint8_t* u, int us,
                   std::uint8_t* v, int vs, int w, int h) {
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const std::uint8_t* p = src + r * stride + 4 * c;
      y[r * ys + c] = p[1];
      if (r % 2 == 0 && c % 2 == 0) {
        u[r / 2 * us + c / 2] = p[0];
        v[r / 2 * vs + c / 2] = p[2];
      }
    }
  }
  return 0;
}

// Narrow rows (the plain loop alone), rows with a tail after whole vector steps, and rows of
// 65536 bytes that hold every pair of neighbouring rows' bytes: the first output row blends
// top row i & 255 with middle row i >> 8, the second the middle row with bottom row i & 255.
TEST(ShrinkThreeToTwo, ColumnsBlendThreeRowsIntoTwo) {
  const std::size_t widths[] = {7, 77, 65536};
  for (const std::size_t width : widths) {
    const std::size_t stride = width + 2;
    std::vector<std::uint8_t> src(stride * 6), dst(width * 4);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 53 + i / 3);
    if (width == 65536) {
      for (std::size_t i = 0; i < width; ++i) {
        src[i] = src[2 * stride + i] = static_cast<std::uint8_t>(i & 255);
        src[stride + i] = static_cast<std::uint8_t>(i >> 8);
      }
    }
    shrink_columns_three_to_two(src.data(), stride, dst.data(), width, width, 4);
    for (std::size_t r = 0; r < 4; ++r) {
      const std::size_t top = r / 2 * 3 + r % 2;  // the nearer source row; the other is the next one
      for (std::size_t c = 0; c < width; ++c) {
        const unsigned a = src[top * stride + c], b = src[(top + 1) * stride + c];
        const unsigned want = r % 2 == 0 ? (3 * a + b + 2) / 4 : (a + 3 * b + 2) / 4;
        ASSERT_EQ(dst[r * width + c], want) << "width " << width << " row " << r << " column " << c;
      }
    }
  }
}

// Each byte blended down (3/4 of the nearer row, 1/4 of the middle one, rounded), then across
// the same way, two output rows at a time; rows of whole vector steps, with a tail after them,
// and too narrow for one step.
TEST(ShrinkThreeToTwo, PixelsToI420ShrinksEachByteDownThenAcross) {
  const auto near = [](unsigned a, unsigned b) { return (3 * a + b + 2) / 4; };
  for (const std::uint32_t dw : {40u, 44u, 4u, 1288u}) {
    const std::uint32_t dh = 6, sw = dw / 2 * 3, sh = dh / 2 * 3;
    const std::size_t stride = std::size_t{sw} * 4 + 12;
    std::vector<std::uint8_t> src(stride * sh);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 29 + i / 11 + i * i / 7);
    const auto at = [&](std::size_t row, std::size_t col, std::size_t byte) {
      return src[row * stride + 4 * col + byte];
    };
    std::vector<std::uint8_t> y(std::size_t{dw} * dh, 0xEE), u(dw / 2 * dh / 2, 0xEE), v(dw / 2 * dh / 2, 0xEE),
        scratch;
    shrink_pixels_to_i420_three_to_two(src.data(), stride, tagged_to_i420, y.data(), dw, u.data(), v.data(), dw / 2, dw,
                                       dh, scratch);
    // The shrunk picture's byte `byte` at output row r, column c.
    const auto want = [&](std::size_t r, std::size_t c, std::size_t byte) {
      const std::size_t nr = r / 2 * 3 + (r % 2 == 0 ? 0 : 2), nc = c / 2 * 3 + (c % 2 == 0 ? 0 : 2);
      const std::size_t mr = r / 2 * 3 + 1, mc = c / 2 * 3 + 1;
      return near(near(at(nr, nc, byte), at(mr, nc, byte)), near(at(nr, mc, byte), at(mr, mc, byte)));
    };
    for (std::size_t r = 0; r < dh; ++r) {
      for (std::size_t c = 0; c < dw; ++c) {
        ASSERT_EQ(y[r * dw + c], want(r, c, 1)) << "width " << dw << " row " << r << " column " << c;
        if (r % 2 == 0 && c % 2 == 0) {
          ASSERT_EQ(u[r / 2 * (dw / 2) + c / 2], want(r, c, 0)) << "width " << dw << " row " << r << " column " << c;
          ASSERT_EQ(v[r / 2 * (dw / 2) + c / 2], want(r, c, 2)) << "width " << dw << " row " << r << " column " << c;
        }
      }
    }
  }
}

}  // namespace fused
