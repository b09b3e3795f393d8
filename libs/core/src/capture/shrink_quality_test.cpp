// The one-pass 3-to-2 capture conversion (pixels shrunk down and across, then converted at the
// output size) against the two-pass one it replaced (rows blended down over the whole picture,
// converted at the full width, planes shrunk across), both with libyuv's converter, on 1920 ×
// 1080 test pictures: each one's PSNR against an exact reference, printed as a table.

#include "plane_scale.hpp"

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

constexpr std::uint32_t kSw = 1920, kSh = 1080, kDw = 1280, kDh = 720;
constexpr std::size_t kStride = std::size_t{kSw} * 4;

struct Planes {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(std::size_t{kDw} * kDh);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(std::size_t{kDw} / 2 * kDh / 2);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(std::size_t{kDw} / 2 * kDh / 2);
};

// B, G, R, A bytes (libyuv's ARGB) from a function of the pixel's position.
using Painter = std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t* bgra)>;

std::vector<std::uint8_t> paint(const Painter& p) {
  std::vector<std::uint8_t> src(kStride * kSh);
  for (std::uint32_t y = 0; y < kSh; ++y)
    for (std::uint32_t x = 0; x < kSw; ++x) {
      std::uint8_t* px = src.data() + y * kStride + 4 * std::size_t{x};
      p(x, y, px);
      px[3] = 255;
    }
  return src;
}

Planes one_pass(const std::vector<std::uint8_t>& src) {
  Planes out;
  std::vector<std::uint8_t> scratch;
  shrink_pixels_to_i420_three_to_two(src.data(), kStride, libyuv::ARGBToI420, out.y.data(), kDw, out.u.data(),
                                     out.v.data(), kDw / 2, kDw, kDh, scratch);
  return out;
}

Planes two_pass(const std::vector<std::uint8_t>& src) {
  std::vector<std::uint8_t> rows(kStride * kDh), fy(std::size_t{kSw} * kDh), fu(kSw / 2 * kDh / 2),
      fv(kSw / 2 * kDh / 2);
  shrink_columns_three_to_two(src.data(), kStride, rows.data(), kStride, kStride, kDh);
  libyuv::ARGBToI420(rows.data(), int(kStride), fy.data(), int(kSw), fu.data(), int(kSw / 2), fv.data(), int(kSw / 2),
                     int(kSw), int(kDh));
  Planes out;
  shrink_rows_three_to_two(fy.data(), kSw, out.y.data(), kDw, kDw, kDh);
  shrink_rows_three_to_two(fu.data(), kSw / 2, out.u.data(), kDw / 2, kDw / 2, kDh / 2);
  shrink_rows_three_to_two(fv.data(), kSw / 2, out.v.data(), kDw / 2, kDw / 2, kDh / 2);
  return out;
}

// Exact reference: luma of the bilinear 3-to-2 shrink in real numbers; chroma of the mean of
// the 3 × 3 source pixels each chroma sample covers (neither pass's own footprint). The
// studio-range BT.601 matrix both converters use, unrounded.
struct Exact {
  std::vector<double> y, u, v;
};

Exact exact(const std::vector<std::uint8_t>& src) {
  const auto ch = [&](std::size_t x, std::size_t y, int c) {
    return double(src[y * kStride + 4 * x + std::size_t(c)]);
  };
  const auto luma = [](double r, double g, double b) { return 16 + (66 * r + 129 * g + 25 * b) / 256; };
  Exact e;
  e.y.resize(std::size_t{kDw} * kDh);
  for (std::size_t r = 0; r < kDh; ++r) {
    const std::size_t nr = r / 2 * 3 + (r % 2 ? 2 : 0), mr = r / 2 * 3 + 1;
    for (std::size_t c = 0; c < kDw; ++c) {
      const std::size_t nc = c / 2 * 3 + (c % 2 ? 2 : 0), mc = c / 2 * 3 + 1;
      double rgb[3];
      for (int k = 0; k < 3; ++k) {
        const int byte = 2 - k;  // R, G, B from B, G, R, A
        rgb[k] = (9 * ch(nc, nr, byte) + 3 * ch(mc, nr, byte) + 3 * ch(nc, mr, byte) + ch(mc, mr, byte)) / 16;
      }
      e.y[r * kDw + c] = luma(rgb[0], rgb[1], rgb[2]);
    }
  }
  e.u.resize(std::size_t{kDw} / 2 * kDh / 2);
  e.v.resize(e.u.size());
  for (std::size_t r = 0; r < kDh / 2; ++r)
    for (std::size_t c = 0; c < kDw / 2; ++c) {
      double rgb[3] = {0, 0, 0};
      for (std::size_t dy = 0; dy < 3; ++dy)
        for (std::size_t dx = 0; dx < 3; ++dx)
          for (int k = 0; k < 3; ++k) rgb[k] += ch(3 * c + dx, 3 * r + dy, 2 - k) / 9;
      e.u[r * (kDw / 2) + c] = 128 + (-38 * rgb[0] - 74 * rgb[1] + 112 * rgb[2]) / 256;
      e.v[r * (kDw / 2) + c] = 128 + (112 * rgb[0] - 94 * rgb[1] - 18 * rgb[2]) / 256;
    }
  return e;
}

template <typename A, typename B>
double psnr(const A& a, const B& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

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
       const bool on = cy < 10 && cx < 5 && ((noise(x / 6, y / 13) >> (cx * 2 + cy)) & 1) && (cx == 1 || cy % 3 == 0);
       const std::uint8_t l = on ? 229 : 0;
       p[0] = p[1] = p[2] = l;
       if (on && (x / 6) % 7 == 0) p[0] = 255, p[1] = 128, p[2] = 0;  // a coloured word now and then
     }},
    {"gradients",
     [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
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
       if (y % 5 == 0) p[0] = 200, p[1] = 60, p[2] = 0;
     }},
};

TEST(ShrinkQuality, OnePassIsWithinHalfADecibelOfTheTwoPassPath) {
  std::printf("%-48s %-22s %-22s %s\n", "picture (PSNR in dB, Y / U / V)", "two-pass vs exact", "one-pass vs exact",
              "one-pass vs two-pass");
  for (const Picture& pic : kPictures) {
    const auto src = paint(pic.paint);
    const Planes a = two_pass(src), b = one_pass(src);
    const Exact e = exact(src);
    const double ay = psnr(a.y, e.y), au = psnr(a.u, e.u), av = psnr(a.v, e.v);
    const double by = psnr(b.y, e.y), bu = psnr(b.u, e.u), bv = psnr(b.v, e.v);
    std::printf("%-48s %6.2f / %5.2f / %5.2f  %6.2f / %5.2f / %5.2f  %6.2f / %5.2f / %5.2f\n", pic.name, ay, au, av, by,
                bu, bv, psnr(b.y, a.y), psnr(b.u, a.u), psnr(b.v, a.v));
    EXPECT_GE(by, ay - 0.5) << pic.name;
    EXPECT_GE(bu, au - 0.5) << pic.name;
    EXPECT_GE(bv, av - 0.5) << pic.name;
  }
}

}  // namespace
