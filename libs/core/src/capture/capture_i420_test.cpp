// The I420 capture the host's encoder takes, against the RGBA capture on the same X screen.

#include "orvanel_core/capture/displays.hpp"
#include "orvanel_core/capture/screen_capturer.hpp"
#include "orvanel_core/encode/i420.hpp"
#include "orvanel_core_test/capture/shrink_reference.hpp"
#include "orvanel_core_test/capture/x_test_display.hpp"

#include <libyuv/convert.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using orvanel_core::capture::I420Picture;
using orvanel_core::capture::ScreenCapturer;

std::optional<std::size_t> index_of(const std::string& name) {
  auto list = orvanel_core::capture::list_displays();
  if (!list) return std::nullopt;
  for (const auto& d : *list) {
    if (d.name == name) return d.index;
  }
  return std::nullopt;
}

// The RGBA capture as the encoder converts it.
I420Picture through_rgba(ScreenCapturer& cap) {
  auto frame = cap.capture();
  EXPECT_TRUE(frame.ok()) << frame.error();
  I420Picture pic;
  if (frame) orvanel_core::encode::rgba_to_i420(frame->rgba.data(), frame->width, frame->height, pic);
  return pic;
}

double plane_psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  double se = 0;
  for (std::size_t i = 0; i < n; ++i) se += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

class CaptureI420Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x.ok()) << "no X server (run under Xvfb)"; }
  orvanel_test::XTestDisplay x;
};

TEST_F(CaptureI420Test, SameSizesAndFlatColoursAsTheRgbaCapture) {
  struct Case {
    std::uint16_t w, h;
    std::uint32_t max_width;
    std::uint32_t out_w, out_h;
  };
  // 1920 to 1280 and 1440 to 960 shrink by 3 to 2; the others go through the general scaler,
  // the even crop, or no scaling at all.
  const Case cases[] = {{1920, 1080, 1280, 1280, 720}, {1440, 900, 960, 960, 600},     {1366, 768, 1280, 1280, 718},
                        {1366, 768, 800, 800, 448},    {1280, 1024, 1280, 1280, 1024}, {1025, 769, 1280, 1024, 768},
                        {1920, 1080, 640, 640, 360}};
  x.fill(0, 0, 1920, 1080, 40, 80, 120);
  for (const Case& c : cases) {
    x.add_monitor("sized", c.w, c.h, 0, 0);
    const auto at = index_of("sized");
    ASSERT_TRUE(at);
    ScreenCapturer cap{.index = *at, .max_width = c.max_width};
    auto pic = cap.capture_i420();
    ASSERT_TRUE(pic.ok()) << pic.error();
    EXPECT_EQ(pic->width, c.out_w) << c.w << "x" << c.h << " at " << c.max_width;
    EXPECT_EQ(pic->height, c.out_h) << c.w << "x" << c.h << " at " << c.max_width;
    ASSERT_EQ(pic->data.size(), pic->y_size() + 2 * pic->uv_size());
    EXPECT_EQ(cap.width, c.w);
    EXPECT_EQ(cap.height, c.h);
    // A flat colour keeps the encoder's luma everywhere (no level lost in scaling); chroma
    // rounds within one level.
    const I420Picture ref = through_rgba(cap);
    ASSERT_EQ(ref.data.size(), pic->data.size());
    int worst_y = 0, worst_uv = 0;
    for (std::size_t i = 0; i < ref.data.size(); ++i) {
      int& worst = i < ref.y_size() ? worst_y : worst_uv;
      worst = std::max(worst, std::abs(int(pic->data[i]) - int(ref.data[i])));
    }
    EXPECT_EQ(worst_y, 0) << c.w << "x" << c.h << " at " << c.max_width;
    EXPECT_LE(worst_uv, 1) << c.w << "x" << c.h << " at " << c.max_width;
    x.remove_monitor("sized");
  }
}

TEST_F(CaptureI420Test, ADesktopSceneMatchesTheRgbaCaptureClosely) {
  // Panels, windows, coloured icons and text-like strokes; each side of every edge is kept.
  x.fill(0, 0, 1920, 1080, 58, 110, 165);
  x.fill(0, 0, 1920, 32, 30, 30, 30);
  x.fill(200, 150, 900, 600, 245, 245, 245);
  x.fill(1000, 400, 700, 500, 250, 250, 230);
  x.fill(40, 100, 64, 64, 220, 30, 30);
  x.fill(40, 200, 64, 64, 30, 40, 220);
  for (std::int16_t row = 0; row < 30; ++row)
    for (std::int16_t word = 0; word < 10; ++word)
      x.fill(static_cast<std::int16_t>(230 + word * 80), static_cast<std::int16_t>(180 + row * 18),
             static_cast<std::uint16_t>(20 + (row * 7 + word * 13) % 50), 9, 20, 20, 20);
  x.add_monitor("desk", 1920, 1080, 0, 0);
  const auto at = index_of("desk");
  ASSERT_TRUE(at);
  for (std::uint32_t max_width : {1280u, 800u}) {
    ScreenCapturer cap{.index = *at, .max_width = max_width};
    auto pic = cap.capture_i420();
    ASSERT_TRUE(pic.ok()) << pic.error();
    const I420Picture ref = through_rgba(cap);
    ASSERT_EQ(pic->width, ref.width);
    ASSERT_EQ(pic->height, ref.height);
    EXPECT_GT(plane_psnr(pic->y(), ref.y(), ref.y_size()), 45.0) << max_width;
    // Chroma differs only along colour edges (block average against top-left pixel).
    EXPECT_GT(plane_psnr(pic->u(), ref.u(), ref.uv_size()), 35.0) << max_width;
    EXPECT_GT(plane_psnr(pic->v(), ref.v(), ref.uv_size()), 35.0) << max_width;
  }
}

TEST_F(CaptureI420Test, TheOnePassShrinkKeepsTheTwoPassQuality) {
  // A desktop scene with text strokes and coloured lines on the real screen: the 1280 × 720
  // capture against an exact reference from the same screen's pixels, within half a decibel of
  // what the two-pass conversion made of them, on every plane.
  x.fill(0, 0, 1920, 1080, 58, 110, 165);
  x.fill(200, 150, 900, 600, 245, 245, 245);
  x.fill(1000, 400, 700, 500, 250, 250, 230);
  for (std::int16_t row = 0; row < 30; ++row)
    for (std::int16_t word = 0; word < 10; ++word)
      x.fill(static_cast<std::int16_t>(230 + word * 80), static_cast<std::int16_t>(180 + row * 18),
             static_cast<std::uint16_t>(20 + (row * 7 + word * 13) % 50), 1 + row % 3, 20, 20, 20);
  for (std::int16_t lx = 1100; lx < 1900; lx = static_cast<std::int16_t>(lx + 5)) x.fill(lx, 40, 1, 300, 200, 40, 0);
  x.fill(40, 100, 64, 64, 220, 30, 30);
  x.add_monitor("desk", 1920, 1080, 0, 0);
  const auto at = index_of("desk");
  ASSERT_TRUE(at);
  ScreenCapturer full{.index = *at, .max_width = 1920};
  auto raw = full.capture();  // R, G, B, A
  ASSERT_TRUE(raw.ok()) << raw.error();
  ASSERT_EQ(raw->width, 1920u);
  ScreenCapturer cap{.index = *at, .max_width = 1280};
  auto pic = cap.capture_i420();
  ASSERT_TRUE(pic.ok()) << pic.error();
  ASSERT_EQ(pic->width, 1280u);
  ASSERT_EQ(pic->height, 720u);
  const std::size_t stride = std::size_t{1920} * 4;
  const auto two = orvanel_test::two_pass_three_to_two(raw->rgba.data(), stride, libyuv::ABGRToI420, 1280, 720);
  const auto exact = orvanel_test::exact_three_to_two(raw->rgba.data(), stride, 0, 1, 2, 1280, 720);
  const std::vector<std::uint8_t> y(pic->y(), pic->y() + pic->y_size()), u(pic->u(), pic->u() + pic->uv_size()),
      v(pic->v(), pic->v() + pic->uv_size());
  using orvanel_test::psnr;
  std::printf("PSNR against exact (dB, Y / U / V): two-pass %.2f / %.2f / %.2f, capture %.2f / %.2f / %.2f\n",
              psnr(two.y, exact.y), psnr(two.u, exact.u), psnr(two.v, exact.v), psnr(y, exact.y), psnr(u, exact.u),
              psnr(v, exact.v));
  EXPECT_GE(psnr(y, exact.y), psnr(two.y, exact.y) - 0.5);
  EXPECT_GE(psnr(u, exact.u), psnr(two.u, exact.u) - 0.5);
  EXPECT_GE(psnr(v, exact.v), psnr(two.v, exact.v) - 0.5);
}

TEST_F(CaptureI420Test, ShrinkingKeepsEveryThinLine) {
  // One-pixel black columns on white: every 6 pixels at a third of the width, every 3 pixels
  // at two thirds; each must still darken its output column.
  struct Case {
    std::int16_t spacing;
    std::uint32_t max_width;
  };
  for (const Case c : {Case{6, 640}, Case{3, 1280}}) {
    x.fill(0, 0, 1920, 1080, 255, 255, 255);
    for (std::int16_t lx = 0; lx < 1920; lx = static_cast<std::int16_t>(lx + c.spacing))
      x.fill(lx, 0, 1, 1080, 0, 0, 0);
    x.add_monitor("lined", 1920, 1080, 0, 0);
    const auto at = index_of("lined");
    ASSERT_TRUE(at);
    ScreenCapturer cap{.index = *at, .max_width = c.max_width};
    auto pic = cap.capture_i420();
    ASSERT_TRUE(pic.ok()) << pic.error();
    const std::uint32_t per_line = c.max_width * static_cast<std::uint32_t>(c.spacing) / 1920;  // output columns
    const std::uint8_t* row = pic->y() + std::size_t{pic->height / 2} * pic->y_stride();
    for (std::uint32_t line = 0; line < 1920u / static_cast<std::uint32_t>(c.spacing); ++line) {
      EXPECT_LT(row[per_line * line], 215)
          << "line at source column " << line * static_cast<std::uint32_t>(c.spacing) << " lost at " << c.max_width;
    }
    x.remove_monitor("lined");
  }
}

TEST_F(CaptureI420Test, AReusedPictureIsWrittenWhole) {
  // Every way through the capture (3 to 2 on both sides, across only, the general scaler, no
  // scaling, the even crop), each into one picture that held a larger, other picture before.
  x.fill(0, 0, 1920, 1080, 58, 110, 165);
  x.fill(100, 80, 700, 500, 245, 245, 245);
  x.fill(900, 300, 400, 400, 220, 30, 30);
  for (std::int16_t row = 0; row < 40; ++row)
    x.fill(120, static_cast<std::int16_t>(100 + row * 11), 500, 2, 20, 20, 20);
  struct Case {
    std::uint16_t w, h;
    std::uint32_t max_width;
  };
  const Case cases[] = {
      {1920, 1080, 1280}, {1920, 1000, 1280}, {1366, 768, 1280}, {1280, 1024, 1280}, {1025, 769, 1280}};
  I420Picture reused;
  for (const Case c : cases) {
    x.add_monitor("reused", c.w, c.h, 0, 0);
    const auto at = index_of("reused");
    ASSERT_TRUE(at);
    ScreenCapturer cap{.index = *at, .max_width = c.max_width};
    reused.width = 1920;
    reused.height = 1080;
    reused.data.assign(std::size_t{1920} * 1080 * 3 / 2, 0x5A);
    ASSERT_TRUE(cap.capture_i420(reused).ok()) << c.w << "x" << c.h;
    auto fresh = cap.capture_i420();
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(reused.width, fresh->width) << c.w << "x" << c.h;
    EXPECT_EQ(reused.height, fresh->height) << c.w << "x" << c.h;
    EXPECT_TRUE(reused.data == fresh->data) << c.w << "x" << c.h;
    x.remove_monitor("reused");
  }
}

TEST_F(CaptureI420Test, ErrorsAsTheRgbaCapture) {
  ScreenCapturer cap{.index = 0, .max_width = 0};
  auto pic = cap.capture_i420();
  ASSERT_FALSE(pic.ok());
  EXPECT_EQ(pic.error(), "screen capture failed: maximum width is 0");
}

}  // namespace
