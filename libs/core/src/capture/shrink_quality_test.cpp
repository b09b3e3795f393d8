// The one-pass 3-to-2 capture conversion (pixels shrunk down and across, then converted at the
// output size) against the two-pass one it replaced (rows blended down over the whole picture,
// converted at the full width, planes shrunk across), both with libyuv's converter, on 1920 ×
// 1080 test pictures: each one's PSNR against an exact reference, printed as a table.

#include "plane_scale.hpp"
#include "orvanel_core_test/capture/shrink_reference.hpp"

#include <libyuv/convert.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace orvanel_core::capture::detail;

// Both output sides are two thirds of the source and even, so each chroma plane is exactly 640 ×
// 360.
constexpr std::uint32_t kSw = 1920, kSh = 1080, kDw = 1280, kDh = 720;
constexpr std::size_t kStride = std::size_t{kSw} * 4;

using orvanel_test::exact_three_to_two;
using orvanel_test::Planes;
using orvanel_test::psnr;
using orvanel_test::two_pass_three_to_two;

// B, G, R, A bytes (libyuv's ARGB) from a function of the pixel's position.
using Painter = std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t* bgra)>;

std::vector<std::uint8_t> paint(const Painter& p) {
  std::vector<std::uint8_t> src(kStride * kSh);
  for (std::uint32_t y = 0; y < kSh; ++y)
    for (std::uint32_t x = 0; x < kSw; ++x) {
      std::uint8_t* px = src.data() + y * kStride + 4 * std::size_t{x};
      p(x, y, px);
      // Alpha is set after the painter has run, so a painter only has to fill the three colour
      // bytes.
      px[3] = 255;
    }
  return src;
}

Planes one_pass(const std::vector<std::uint8_t>& src) {
  // The chroma size is evaluated from left to right: 1280 / 2 * 720 / 2 is 230400, which equals
  // 640 * 360. The planes are packed, with no padding between rows.
  Planes out{std::vector<std::uint8_t>(std::size_t{kDw} * kDh), std::vector<std::uint8_t>(kDw / 2 * kDh / 2),
             std::vector<std::uint8_t>(kDw / 2 * kDh / 2)};
  std::vector<std::uint8_t> scratch;
  shrink_pixels_to_i420_three_to_two(src.data(), kStride, libyuv::ARGBToI420, out.y.data(), kDw, out.u.data(),
                                     out.v.data(), kDw / 2, kDw, kDh, scratch);
  return out;
}

// A hash of the position rather than a random generator: the same pixel gets the same value in
// every run, so the measured PSNRs are repeatable. The products wrap around, which is well defined
// for unsigned types.
std::uint32_t noise(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 13);
}

struct Picture {
  const char* name;
  Painter paint;
};

const Picture kPictures[] = {
    {"desktop: panels, windows, text strokes",
     [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
       std::uint8_t b = 165, g = 110, r = 58;  // background
       if (y < 32) b = g = r = 30;
       if (x >= 200 && x < 1100 && y >= 150 && y < 750) {
         b = g = r = 245;
         // For y < 180 or x < 230 these unsigned differences wrap to huge values; the bounds in
         // the condition below discard those pixels. At x = 230, y = 180 the row term is 0, the
         // width limit is 20 + 96 % 50 = 66, and 290 % 3 is 2, so the pixel is dark.
         const bool stroke =
             (y - 180) % 18 < 9 && (x - 230) % 80 < 20 + ((y / 18) * 7 + (x / 80) * 13) % 50 && (x + y / 3) % 3 != 0;
         if (y >= 180 && x >= 230 && stroke) b = g = r = 20;
       }
       if (x >= 40 && x < 104 && y >= 100 && y < 164) b = 30, g = 30, r = 220;
       p[0] = b, p[1] = g, p[2] = r;
     }},
    {"terminal: light text on black, 1-pixel strokes",
     [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
       const std::uint32_t cx = x % 6, cy = y % 13;
       // The hash is taken per 6 × 13 cell, so all pixels of a cell read bits of one value. The
       // largest shift is 4 * 2 + 9 = 17, well inside 32 bits.
       const bool on = cy < 10 && cx < 5 && ((noise(x / 6, y / 13) >> (cx * 2 + cy)) & 1) && (cx == 1 || cy % 3 == 0);
       const std::uint8_t l = on ? 229 : 0;
       p[0] = p[1] = p[2] = l;
       if (on && (x / 6) % 7 == 0) p[0] = 255, p[1] = 128, p[2] = 0;  // a coloured word now and then
     }},
    {"gradients",
     [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
       // Dividing by the last index makes the ramp reach both ends: 0 at x = 0 and 255 at x =
       // 1919.
       p[0] = std::uint8_t(x * 255 / (kSw - 1));
       p[1] = std::uint8_t(y * 255 / (kSh - 1));
       p[2] = std::uint8_t((x + y) * 255 / (kSw + kSh - 2));
     }},
    {"noise",
     [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
       const std::uint32_t n = noise(x, y);
       p[0] = std::uint8_t(n), p[1] = std::uint8_t(n >> 8), p[2] = std::uint8_t(n >> 16);
     }},
    {"1-pixel coloured lines every 5 pixels",
     [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
       p[0] = p[1] = p[2] = 255;
       if (x % 5 == 0) p[0] = 0, p[1] = 0, p[2] = 200;
       // Rows are painted after columns and win where they cross. A spacing of 5 meets every phase
       // of the 3-to-2 pattern: 0, 5 and 10 leave 0, 2 and 1 when divided by 3.
       if (y % 5 == 0) p[0] = 200, p[1] = 60, p[2] = 0;
     }},
};

TEST(ShrinkQuality, OnePassIsWithinHalfADecibelOfTheTwoPassPath) {
  std::printf("%-48s %-22s %-22s %s\n", "picture (PSNR in dB, Y / U / V)", "two-pass vs exact", "one-pass vs exact",
              "one-pass vs two-pass");
  for (const Picture& pic : kPictures) {
    const auto src = paint(pic.paint);
    const Planes a = two_pass_three_to_two(src.data(), kStride, libyuv::ARGBToI420, kDw, kDh), b = one_pass(src);
    // 2, 1, 0 are the byte positions of R, G and B in the painted pixels.
    const auto e = exact_three_to_two(src.data(), kStride, 2, 1, 0, kDw, kDh);
    const double ay = psnr(a.y, e.y), au = psnr(a.u, e.u), av = psnr(a.v, e.v);
    const double by = psnr(b.y, e.y), bu = psnr(b.u, e.u), bv = psnr(b.v, e.v);
    std::printf("%-48s %6.2f / %5.2f / %5.2f  %6.2f / %5.2f / %5.2f  %6.2f / %5.2f / %5.2f\n", pic.name, ay, au, av, by,
                bu, bv, psnr(b.y, a.y), psnr(b.u, a.u), psnr(b.v, a.v));
    // The limit is one-sided: against 40.0 dB, 39.6 passes and 39.4 fails, while any gain passes.
    // EXPECT keeps going after a failure, so the table is still printed for the remaining
    // pictures.
    EXPECT_GE(by, ay - 0.5) << pic.name;
    EXPECT_GE(bu, au - 0.5) << pic.name;
    EXPECT_GE(bv, av - 0.5) << pic.name;
  }
}

}  // namespace
