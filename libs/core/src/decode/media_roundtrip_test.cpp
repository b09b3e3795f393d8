// The host's picture path into the viewer's: capture of a real X screen, H.264 encode, decode,
// JPEG; the viewer's picture must match what was captured.

#include "orvanel_core_test/capture/x_test_display.hpp"
#include "orvanel_core/capture/screen_capturer.hpp"
#include "orvanel_core/decode/h264_decoder.hpp"
#include "orvanel_core/decode/i420_to_rgba.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"
#include "orvanel_core/encode/i420.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// Steps through the captured pixels by 4 bytes and the JPEG's by 3, leaving out alpha. The result
// is in decibels, and the bound of 32 used below stands for a mean squared error of about 41, or
// 6.4 levels. Equal pictures get 99, as there is no error to divide by.
double psnr(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& rgb) {
  double se = 0;
  const std::size_t n = rgb.size() / 3;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(rgba[i * 4 + c]) - double(rgb[i * 3 + c]);
      se += d * d;
    }
  const double mse = se / double(n * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// What a lossless codec would show: the captured picture through the two colour conversions
// alone (limited-range BT.601 both ways).
std::vector<std::uint8_t> colour_path(const orvanel_core::capture::CapturedFrame& f) {
  // I420 keeps one chroma sample for each 2 by 2 block, so colour edges blur even without a codec.
  // Comparing with this picture instead of the raw capture leaves that loss out of the measured
  // error.
  orvanel_core::encode::I420Picture pic;
  orvanel_core::encode::rgba_to_i420(f.rgba.data(), f.width, f.height, pic);
  std::vector<std::uint8_t> out(f.rgba.size());
  orvanel_core::decode::i420_to_rgba({pic.y(), pic.u(), pic.v(), pic.y_stride(), pic.uv_stride(), f.width, f.height},
                                     out.data());
  return out;
}

struct ViewerPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // There is no bounds check, so the point must lie inside the picture. In a picture 1280 wide,
  // (80, 360) starts at byte (360 * 1280 + 80) * 3 = 1382640.
  const std::uint8_t* at(int px, int py) const { return &rgb[(std::size_t(py) * width + px) * 3]; }
};

// Reads the header for the size, then the pixels. The pitch of 0 asks for rows without padding,
// which at() relies on.
ViewerPicture read_jpeg(const std::vector<std::uint8_t>& jpeg) {
  ViewerPicture out;
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &out.width, &out.height, &sub, &cs), 0);
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  return out;
}

// Flat colours show errors of level that an average over a busy picture could hide.
TEST(MediaRoundTrip, BlackWhiteAndColourBarsKeepTheirLevels) {
  orvanel_test::XTestDisplay x;
  ASSERT_TRUE(x.ok());
  struct Bar {
    std::array<std::uint8_t, 3> rgb;
    // The largest difference allowed in a channel. Black and white get only 2, so a mix-up of
    // limited and full range, which would leave black near 16 or white near 235, fails the test.
    int tolerance;
  };
  // Eight bars 240 pixels wide; black and white must reach the ends of the range.
  const Bar bars[] = {{{0, 0, 0}, 2},       {{255, 255, 255}, 2}, {{255, 255, 0}, 6}, {{0, 255, 255}, 6},
                      {{0, 255, 0}, 6},     {{255, 0, 255}, 6},   {{255, 0, 0}, 6},   {{0, 0, 255}, 6}};
  for (int i = 0; i < 8; ++i) {
    x.fill(static_cast<std::int16_t>(i * 240), 0, 240, 1080, bars[i].rgb[0], bars[i].rgb[1], bars[i].rgb[2]);
  }
  // The bars must be on the screen before the capture reads it.
  x.sync();
  // Scales 1920 down to 1280, so each bar of 240 pixels becomes 160 wide.
  orvanel_core::capture::ScreenCapturer cap{.index = 0, .max_width = 1280};
  auto enc = orvanel_core::encode::H264VideoEncoder::create({});
  auto dec = orvanel_core::decode::H264Decoder::create();
  ASSERT_TRUE(enc.ok() && dec.ok());
  auto frame = cap.capture();
  ASSERT_TRUE(frame.ok()) << frame.error();
  auto unit = (*enc)->encode(*frame);
  ASSERT_TRUE(unit.ok()) << unit.error();
  auto pic = dec->decode_to_jpeg(unit->bytes());
  ASSERT_TRUE(pic.ok()) << pic.error();
  ASSERT_TRUE(pic->has_value());
  const ViewerPicture seen = read_jpeg((*pic)->jpeg);
  ASSERT_EQ(seen.width, 1280);
  for (int i = 0; i < 8; ++i) {
    // The centre is 80 pixels from the bar's edges, away from where scaling and shared chroma mix
    // two colours. The last point is at 7 * 160 + 80 = 1200.
    const std::uint8_t* p = seen.at(i * 160 + 80, 360);  // each bar's centre after scaling to 1280
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(std::abs(int(p[c]) - int(bars[i].rgb[c])), bars[i].tolerance)
          << "bar " << i << " channel " << c << ": " << int(p[c]);
    }
  }
}

// Sends three captures through one encoder and one decoder, so pictures after the first can build
// on earlier ones, and compares each with its own capture.
TEST(MediaRoundTrip, ViewerPictureMatchesTheCapturedScreen) {
  orvanel_test::XTestDisplay x;
  ASSERT_TRUE(x.ok());
  // A desktop: background, a top panel, two windows with title bars, a red and a blue icon.
  x.fill(0, 0, 1920, 1080, 58, 110, 165);
  x.fill(0, 0, 1920, 32, 30, 30, 30);
  x.fill(200, 150, 900, 600, 245, 245, 245);
  x.fill(200, 150, 900, 28, 70, 70, 80);
  x.fill(1000, 400, 700, 500, 250, 250, 230);
  x.fill(40, 100, 64, 64, 220, 30, 30);
  x.fill(40, 200, 64, 64, 30, 40, 220);
  // Dark bars in place of lines of text, from 200 down to 200 + 19 * 24 = 656, all inside the
  // first window.
  for (std::int16_t row = 0; row < 20; ++row) x.fill(230, static_cast<std::int16_t>(200 + row * 24), 600, 10, 20, 20, 20);

  orvanel_core::capture::ScreenCapturer cap{.index = 0, .max_width = 1280};
  auto enc = orvanel_core::encode::H264VideoEncoder::create({});
  auto dec = orvanel_core::decode::H264Decoder::create();
  ASSERT_TRUE(enc.ok() && dec.ok());
  tjhandle tj = tjInitDecompress();
  for (int i = 0; i < 3; ++i) {
    auto frame = cap.capture();
    ASSERT_TRUE(frame.ok()) << frame.error();
    ASSERT_EQ(frame->width, 1280u);
    ASSERT_EQ(frame->height, 720u);
    auto unit = (*enc)->encode(*frame);
    ASSERT_TRUE(unit.ok()) << unit.error();
    auto pic = dec->decode_to_jpeg(unit->bytes());
    ASSERT_TRUE(pic.ok()) << pic.error();
    ASSERT_TRUE(pic->has_value());
    const auto& jpeg = (*pic)->jpeg;
    int w = 0, h = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs), 0);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
    // The reference is made from the frame just captured, so a picture that lags behind the screen
    // would lower the value.
    EXPECT_GT(psnr(colour_path(*frame), rgb), 32.0) << "picture " << i;
    // The red icon is still red where it landed after scaling (40..104 → 26..69).
    const std::uint8_t* red = &rgb[(std::size_t(90) * w + 48) * 3];
    // The point (48, 90) is (72, 135) on the full-size screen, well inside the icon. The bounds
    // are loose around the drawn 220, 30, 30 but would catch red and blue changing places.
    EXPECT_GT(red[0], 170);
    EXPECT_LT(red[1], 80);
    EXPECT_LT(red[2], 80);
    x.fill(static_cast<std::int16_t>(1000 + i * 40), 400, 700, 500, 250, 250, 230);  // the window moves
  }
  tjDestroy(tj);
}

}  // namespace
