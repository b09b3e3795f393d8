/*
 * Checks both JPEG paths by decoding what they produce and by comparing files byte for byte.
 * Decoding shows that size and colour survive, while equal bytes show that the encoder class adds
 * nothing to the free functions and that state kept between pictures does not leak into the
 * output. Bad input is expected to come back as an error with the common prefix.
 */
#include "orvanel_core/encode/jpeg_encoder.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <thread>
#include <vector>

namespace {

using orvanel_core::encode::JpegVideoEncoder;
using orvanel_core::encode::rgba_to_jpeg;

struct JpegInfo {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// Reads the size from the header first, since the RGB buffer must be allocated before decoding.
// Failures are recorded with EXPECT, so the handle is still destroyed and the caller carries on.
JpegInfo read_jpeg(const std::vector<std::uint8_t>& jpeg) {
  JpegInfo info;
  tjhandle h = tjInitDecompress();
  int subsamp = 0, colourspace = 0;
  EXPECT_EQ(tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &info.width, &info.height, &subsamp, &colourspace), 0);
  info.rgb.resize(std::size_t(info.width) * info.height * 3);
  EXPECT_EQ(tjDecompress2(h, jpeg.data(), jpeg.size(), info.rgb.data(), info.width, 0, info.height, TJPF_RGB, 0), 0);
  tjDestroy(h);
  return info;
}

TEST(RgbaToJpeg, TwoByTwoPictureAndAlphaIgnored) {
  std::vector<std::uint8_t> opaque = {200, 30, 40, 255, 200, 30, 40, 255, 200, 30, 40, 255, 200, 30, 40, 255};
  std::vector<std::uint8_t> clear = opaque;
  // The four alpha bytes become 51, 119, 187 and 255, while the colours stay the same.
  for (std::size_t i = 3; i < clear.size(); i += 4) clear[i] = static_cast<std::uint8_t>(i * 17);
  auto a = rgba_to_jpeg(opaque, 2, 2, 80);
  auto b = rgba_to_jpeg(clear, 2, 2, 80);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  const JpegInfo info = read_jpeg(*a);
  EXPECT_EQ(info.width, 2);
  EXPECT_EQ(info.height, 2);
  // JPEG is lossy, so the colour is only near; all four pixels are alike, so the first stands for
  // the rest.
  EXPECT_NEAR(info.rgb[0], 200, 6);
  EXPECT_NEAR(info.rgb[1], 30, 6);
  EXPECT_NEAR(info.rgb[2], 40, 6);
}

TEST(RgbaToJpeg, QualityChangesTheOutput) {
  std::vector<std::uint8_t> rgba(std::size_t{64} * 64 * 4);
  // A busy pattern, because a flat picture would leave little detail for the quality setting to
  // discard.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  auto low = rgba_to_jpeg(rgba, 64, 64, 10);
  auto high = rgba_to_jpeg(rgba, 64, 64, 95);
  ASSERT_TRUE(low.ok() && high.ok());
  EXPECT_LT(low->size(), high->size());
}

TEST(RgbaToJpeg, RefusesBadInput) {
  // One byte short of the 2 × 2 × 4 = 16 needed.
  std::vector<std::uint8_t> rgba(15, 0);
  auto r = rgba_to_jpeg(rgba, 2, 2, 80);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "jpeg encode: picture buffer holds 15 bytes, 2x2 needs 16");
  // With a width of 0 the needed size would be 0 and any buffer would do, so this relies on the
  // separate check for empty sides.
  EXPECT_EQ(rgba_to_jpeg(rgba, 0, 2, 80).error().rfind("jpeg encode: ", 0), 0u);
}

TEST(JpegVideoEncoder, EncodesJpegAtItsQuality) {
  JpegVideoEncoder enc(62);
  EXPECT_EQ(enc.codec_name(), "jpeg");
  orvanel_core::capture::CapturedFrame f{std::vector<std::uint8_t>(std::size_t{8} * 6 * 4, 128), 8, 6};
  auto r = enc.encode(f);
  ASSERT_TRUE(r.ok());
  ASSERT_NE(r->jpeg(), nullptr);
  // The quantisation tables in the file depend on the quality, so equal bytes show that 62 reached
  // the compressor even for a flat grey picture.
  EXPECT_EQ(r->jpeg()->data, *rgba_to_jpeg(f.rgba, 8, 6, 62));
  f.rgba.pop_back();
  auto bad = enc.encode(f);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("jpeg encode: ", 0), 0u);
}

TEST(JpegVideoEncoder, EncodesI420PicturesFromTheirPlanes) {
  JpegVideoEncoder enc(62);
  // 48 luma bytes and two chroma planes of 4 × 3; removing one byte below leaves 71 of 72.
  orvanel_core::capture::I420Picture pic{8, 6, std::vector<std::uint8_t>(8 * 6 + 2 * 4 * 3, 128)};
  auto r = enc.encode(pic);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_NE(r->jpeg(), nullptr);
  EXPECT_EQ(r->jpeg()->data, *orvanel_core::encode::i420_to_jpeg(pic.view(), 62));
  pic.data.pop_back();
  auto bad = enc.encode(pic);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("jpeg encode: ", 0), 0u);
}

// Both kinds of picture share one compressor and output buffer per thread: pictures of growing
// and shrinking sizes, RGBA and I420 in turn, give the bytes a thread that made none before gives.
TEST(JpegCompression, PicturesOfEitherKindAndAnySizeInTurnOnOneThread) {
  struct Case {
    bool i420;
    std::uint32_t w, h;
  };
  // Small pictures follow large ones, so they are compressed into a buffer with old bytes beyond
  // their own end, and each larger one makes it grow again.
  const Case cases[] = {{false, 8, 6}, {true, 640, 360}, {false, 16, 16}, {false, 1280, 720}, {true, 8, 6},
                        {true, 1920, 1080}, {false, 64, 48}};
  auto picture_bytes = [](std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7919 + i / 97) >> 2);
    return b;
  };
  auto compress = [&](const Case& c) {
    if (!c.i420) return rgba_to_jpeg(picture_bytes(std::size_t{c.w} * c.h * 4), c.w, c.h, 70);
    // Width × height × 3 / 2 is exact here because the I420 cases have even sides.
    const orvanel_core::capture::I420Picture pic{c.w, c.h, picture_bytes(std::size_t{c.w} * c.h * 3 / 2)};
    return orvanel_core::encode::i420_to_jpeg(pic.view(), 70);
  };
  for (const Case& c : cases) {
    auto in_turn = compress(c);
    ASSERT_TRUE(in_turn.ok()) << in_turn.error();
    std::vector<std::uint8_t> alone;
    // A new thread starts with its own empty compressor. Joining at once makes it safe to read the
    // result, which stays empty, and so fails the comparison, if compression failed.
    std::thread([&] {
      if (auto r = compress(c)) alone = std::move(*r);
    }).join();
    EXPECT_EQ(*in_turn, alone) << (c.i420 ? "I420 " : "RGBA ") << c.w << "x" << c.h;
    const JpegInfo info = read_jpeg(*in_turn);
    EXPECT_EQ(info.width, static_cast<int>(c.w));
    EXPECT_EQ(info.height, static_cast<int>(c.h));
  }
}

}  // namespace
