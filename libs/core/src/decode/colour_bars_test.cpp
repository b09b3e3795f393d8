// Streams whose SPS describes their colours differently (or not at all), through our decoder:
// every bar has to come out as the colour it was made from.

#include "orvanel_core/decode/h264_decoder.hpp"

#include "decode_steps.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using orvanel_core::capture::I420Picture;
using orvanel_core::decode::H264Decoder;
using orvanel_core::encode::EncodedFrame;
using orvanel_core::encode::H264Colour;
using orvanel_core::encode::H264VideoEncoder;
using Rgb = std::array<int, 3>;

// Bars are 32 pixels wide, an even number, so no 2 × 2 chroma block mixes two bars, and their
// edges fall on H.264's 16-pixel macroblock borders.
constexpr std::uint32_t kBarWidth = 32;
constexpr std::uint32_t kHeight = 176;
const std::vector<Rgb> kBars{{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},     {255, 0, 255},
                             {255, 0, 0},     {0, 0, 255},   {0, 0, 0},     {128, 128, 128}, {255, 128, 0}};

// The colour fields and the plane fields have to tell the same story: the bars come out right only
// if the decoder converts with the matrix and range that the planes were made with.
struct Description {
  const char* name;
  H264Colour colour;  // what the SPS says
  double kr, kb;      // how the planes are made: the matrix...
  bool full_range;    // ...and the range
};

// Rounds before clamping, because a full-range chroma peak goes just past the end: 128 + 0.5 * 255
// = 255.5 rounds to 256 and is held at 255.
std::uint8_t level(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Colour bars as planes made with the description's matrix and range.
I420Picture bars(const Description& d) {
  I420Picture p;
  p.width = kBarWidth * static_cast<std::uint32_t>(kBars.size());
  p.height = kHeight;
  p.data.resize(p.y_size() + 2 * p.uv_size());
  for (std::uint32_t x = 0; x < p.width; ++x) {
    const Rgb& c = kBars[x / kBarWidth];
    const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
    const double y = d.kr * r + (1 - d.kr - d.kb) * g + d.kb * b;
    // The divisors scale both differences to -0.5..0.5. For pure blue y equals kb, so u is (1 -
    // kb) / (2 * (1 - kb)) = 0.5.
    const double u = (b - y) / (2 * (1 - d.kb));
    const double v = (r - y) / (2 * (1 - d.kr));
    // Limited range puts luma in 16..235 and chroma in 16..240. Pure red with BT.601 has y =
    // 0.299, u = -0.169 and v = 0.5, which gives the bytes 81, 90 and 240.
    const std::uint8_t yl = d.full_range ? level(y * 255) : level(16 + y * 219);
    const std::uint8_t ul = d.full_range ? level(128 + u * 255) : level(128 + u * 224);
    const std::uint8_t vl = d.full_range ? level(128 + v * 255) : level(128 + v * 224);
    for (std::uint32_t row = 0; row < p.height; ++row) {
      p.y()[row * p.y_stride() + x] = yl;
      // Each chroma sample is written four times, once for every pixel of its 2 × 2 block, with
      // the same value each time because the block lies inside one bar.
      p.u()[(row / 2) * p.uv_stride() + x / 2] = ul;
      p.v()[(row / 2) * p.uv_stride() + x / 2] = vl;
    }
  }
  return p;
}

// Unpacks a JPEG into tightly packed RGB rows, three bytes a pixel, and returns the size through w
// and h. The pitch of 0 tells TurboJPEG that rows follow each other without padding.
std::vector<std::uint8_t> rgb_of(const std::vector<std::uint8_t>& jpeg, int& w, int& h) {
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs), 0);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  return rgb;
}

// Sends the bars through encoder, decoder and JPEG, then compares them with the RGB they started
// from. A wrong matrix shows clearly: pure green made with BT.709 but read as BT.601 would come
// back with red near 20 instead of 0.
TEST(ColourBars, EachColourDescriptionIsShownAsMade) {
  constexpr double k601r = 0.299, k601b = 0.114, k709r = 0.2126, k709b = 0.0722;
  const Description cases[] = {
      {"no colour description (read as BT.601 limited)", {.described = false}, k601r, k601b, false},
      {"BT.601 limited (what our host sends)", {}, k601r, k601b, false},
      {"BT.601 full range", {.full_range = true}, k601r, k601b, true},
      {"BT.709 limited", {.primaries = 1, .transfer = 1, .matrix = 1}, k709r, k709b, false},
      {"BT.709 full range", {.full_range = true, .primaries = 1, .transfer = 1, .matrix = 1}, k709r, k709b, true},
      {"BT.470BG matrix (BT.601)", {.primaries = 5, .transfer = 6, .matrix = 5}, k601r, k601b, false},
  };
  for (const auto& d : cases) {
    SCOPED_TRACE(d.name);
    // Encoder and decoder are new for each case, so no colour description carries over from the
    // one before.
    auto enc = H264VideoEncoder::create({15.0f, 4'000'000}, d.colour);
    ASSERT_TRUE(enc.ok()) << enc.error();
    auto dec = H264Decoder::create();
    ASSERT_TRUE(dec.ok()) << dec.error();
    const I420Picture picture = bars(d);
    std::vector<std::uint8_t> jpeg;
    for (int i = 0; i < 3; ++i) {  // the later pictures refine the first
      auto unit = (*enc)->encode(picture);
      ASSERT_TRUE(unit.ok()) << unit.error();
      auto shown = dec->decode_to_jpeg(std::get<EncodedFrame::H264>(unit->value).data);
      ASSERT_TRUE(shown.ok()) << shown.error();
      // A successful call may still bring no picture; the last one that did arrive is the one
      // checked.
      if (*shown) jpeg = std::move((*shown)->jpeg);
    }
    ASSERT_FALSE(jpeg.empty());
    int w = 0, h = 0;
    const auto rgb = rgb_of(jpeg, w, h);
    ASSERT_EQ(static_cast<std::uint32_t>(w), picture.width);
    for (std::size_t bar = 0; bar < kBars.size(); ++bar) {
      // The middle of the bar, away from where the chroma of two bars meets.
      const std::size_t x = bar * kBarWidth + kBarWidth / 2, y = kHeight / 2;
      // For bar 3 the sample is at x = 3 * 32 + 16 = 112, y = 88, so with 320 pixels a row the
      // index is (88 * 320 + 112) * 3 = 84816.
      const std::uint8_t* px = &rgb[(y * static_cast<std::size_t>(w) + x) * 3];
      for (int c = 0; c < 3; ++c) {
        // The tolerance of 4 leaves room for rounding and for the losses of H.264 and JPEG.
        EXPECT_LE(std::abs(int(px[c]) - kBars[bar][c]), 4)
            << "bar " << bar << " (" << kBars[bar][0] << "," << kBars[bar][1] << "," << kBars[bar][2] << ") came out ("
            << int(px[0]) << "," << int(px[1]) << "," << int(px[2]) << ")";
      }
    }
  }
}

// The colours the SPS of a real stream gives, read the way any decoder reads them.
TEST(ColourBars, ReadsTheVideoSignalTypeOfAnSps) {
  const struct {
    H264Colour colour;
    bool full_range;
    orvanel_core::capture::YuvMatrix matrix;
  } cases[] = {
      {{.described = false}, false, orvanel_core::capture::YuvMatrix::Bt601},
      {{}, false, orvanel_core::capture::YuvMatrix::Bt601},
      {{.full_range = true, .matrix = 1}, true, orvanel_core::capture::YuvMatrix::Bt709},
  };
  for (const auto& c : cases) {
    auto enc = H264VideoEncoder::create({}, c.colour);
    ASSERT_TRUE(enc.ok());
    I420Picture p;
    p.width = 64;
    p.height = 48;
    // A flat grey picture is enough, since only the SPS of the encoded unit is looked at.
    p.data.assign(p.y_size() + 2 * p.uv_size(), 128);
    auto unit = (*enc)->encode(p);
    ASSERT_TRUE(unit.ok());
    auto colour = orvanel_core::decode::detail::last_sps_colour(std::get<EncodedFrame::H264>(unit->value).data);
    // A stream without a colour description must still give a result, BT.601 limited; an empty
    // result is kept for an SPS that cannot be read, as in the checks at the end.
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->full_range, c.full_range);
    EXPECT_EQ(colour->matrix, c.matrix);
  }
  // Cut short before its VUI, or no SPS at all: nothing to go by.
  EXPECT_FALSE(orvanel_core::decode::detail::sps_colour(std::vector<std::uint8_t>{0x67, 0x42}));
  // The low five bits of the first byte are the H.264 unit type: 0x67 gives 7, an SPS, and 0x68
  // gives 8, a PPS.
  EXPECT_FALSE(orvanel_core::decode::detail::sps_colour(std::vector<std::uint8_t>{0x68, 0xce, 0x3c, 0x80}));
}

}  // namespace
