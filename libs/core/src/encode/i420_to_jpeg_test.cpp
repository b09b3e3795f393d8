/*
 * Encodes a small synthetic YUV picture to JPEG, decodes it with TurboJPEG and compares the
 * colours with a direct conversion of the same planes to RGBA. The two ways of showing one picture
 * must agree within a few levels. Copies of the view with a spoiled width or stride then check
 * that the encoder refuses them with its own error prefix.
 */
#include "orvanel_core/decode/i420_to_rgba.hpp"
#include "orvanel_core/encode/jpeg_encoder.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace {

using orvanel_core::capture::I420View;

// A 64 × 16 picture of four flat 16 × 16 patches (black, white, red, a dark blue-grey), with a
// padded luma stride, as the encoder writes them.
struct Patches {
  // Both strides exceed the samples in a row (72 against 64 luma, 40 against 32 chroma), so code
  // that took the width for the stride would read the zero padding.
  static constexpr std::uint32_t kW = 64, kH = 16, kYStride = 72, kCStride = 40;
  static constexpr std::array<std::array<std::uint8_t, 3>, 4> kYuv = {
      {{16, 128, 128}, {235, 128, 128}, {82, 90, 240}, {60, 150, 120}}};
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kYStride * kH, 0);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(kCStride * kH / 2, 0);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(kCStride * kH / 2, 0);
  Patches() {
    for (std::uint32_t row = 0; row < kH; ++row)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const auto& p = kYuv[x / 16];
        y[row * kYStride + x] = p[0];
        // Each chroma sample is written four times, once per pixel of its 2×2 block, with equal
        // values because patch edges fall on even columns.
        u[row / 2 * kCStride + x / 2] = p[1];
        v[row / 2 * kCStride + x / 2] = p[2];
      }
  }
  // The pointers lead into this object's vectors, so a view must not outlive it.
  I420View view() const { return {y.data(), u.data(), v.data(), kYStride, kCStride, kW, kH}; }
};

TEST(I420ToJpeg, ShowsTheColoursOfTheViewerConversion) {
  Patches p;
  auto jpeg = orvanel_core::encode::i420_to_jpeg(p.view(), 90);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  ASSERT_EQ(tjDecompressHeader3(tj, jpeg->data(), jpeg->size(), &w, &h, &sub, &cs), 0);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 16);
  EXPECT_EQ(sub, TJSAMP_420);
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  ASSERT_EQ(tjDecompress2(tj, jpeg->data(), jpeg->size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);

  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  orvanel_core::decode::i420_to_rgba(p.view(), rgba.data());
  for (int patch = 0; patch < 4; ++patch) {
    const std::size_t at = std::size_t(8) * w + std::size_t(patch) * 16 + 8;  // the patch's centre
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(std::abs(int(rgb[at * 3 + c]) - int(rgba[at * 4 + c])), 3) << "patch " << patch << " channel " << c;
    }
  }
  // Black and white reach the ends of the range.
  EXPECT_LE(rgb[(8 * 64 + 8) * 3], 2);
  EXPECT_GE(rgb[(8 * 64 + 24) * 3], 253);
}

TEST(I420ToJpeg, RefusesPicturesItCannotDescribe) {
  Patches p;
  I420View empty = p.view();
  empty.width = 0;
  I420View short_stride = p.view();
  // One less than the 32 chroma samples that a row of 64 pixels needs.
  short_stride.uv_stride = 31;
  for (const I420View& bad : {empty, short_stride}) {
    auto r = orvanel_core::encode::i420_to_jpeg(bad, 70);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("jpeg encode: ", 0), 0u) << r.error();
  }
}

}  // namespace
