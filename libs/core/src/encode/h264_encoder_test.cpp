/*
 * Runs the encoder on synthetic pictures and looks into the units it gives: which NAL types they
 * hold, whether they are marked as key frames, and whether a real decoder can show them. Much of
 * it guards the difference between an IDR picture in the stream and the `keyframe` mark, which
 * follows the 30-picture cadence alone. The rest covers refused input: the exact error texts, and
 * that a refusal leaves the picture count alone.
 */
#include "orvanel_core/encode/h264_encoder.hpp"
#include "orvanel_core/encode/i420.hpp"

#include "orvanel_core/decode/h264_decoder.hpp"
#include "orvanel_core_test/encode/test_stream.hpp"

#include <gtest/gtest.h>

#include <turbojpeg.h>

namespace {

using orvanel_core::capture::CapturedFrame;
using orvanel_core::encode::EncodedFrame;
using orvanel_core::encode::H264VideoEncoder;
using orvanel_test::has_nal;
using orvanel_test::synthetic_frame;

// NAL unit types from the H.264 standard: 5 is a slice of an IDR picture, 7 a sequence parameter
// set.
constexpr int kIdr = 5;
constexpr int kSps = 7;

// Call only after checking r.ok(). std::get throws if the frame is not H.264. The reference points
// into `r` and lives no longer than it.
const EncodedFrame::H264& unit_of(const orvanel::Result<EncodedFrame>& r) {
  return std::get<EncodedFrame::H264>(r.value().value);
}

// ASSERT macros work only in functions returning void, so a failure is recorded here and null
// returned. Each test asserts on the pointer before using it.
std::unique_ptr<H264VideoEncoder> make_encoder() {
  auto enc = H264VideoEncoder::create({.frame_rate = 15.0f, .bitrate = 1'200'000});
  EXPECT_TRUE(enc.ok()) << (enc ? "" : enc.error());
  return enc ? std::move(enc).value() : nullptr;
}

TEST(H264VideoEncoder, EveryThirtiethPictureIsIntraAndMarked) {
  auto enc = make_encoder();
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->codec_name(), "h264");
  // 61 pictures reach the third key frame: 0, 30 and 60.
  for (std::uint32_t i = 0; i < 61; ++i) {
    auto r = enc->encode(synthetic_frame(64, 48, i));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_NE(r->h264(), nullptr);
    const EncodedFrame::H264& unit = unit_of(r);
    const bool expected = i % 30 == 0;
    EXPECT_EQ(unit.keyframe, expected) << "picture " << i;
    EXPECT_EQ(has_nal(unit.data, kIdr), expected) << "picture " << i;
    ASSERT_GE(unit.data.size(), 4u);
    EXPECT_TRUE(unit.data[0] == 0 && unit.data[1] == 0) << "Annex-B start code";
  }
  EXPECT_EQ(enc->frame_count(), 61u);
}

// A key frame the peer asked for: the next picture is an IDR picture (with its parameter sets,
// so a decoder that lost everything starts again there), once; the cadence goes on.
TEST(H264VideoEncoder, AKeyFrameAskedForIsTheNextPicture) {
  auto enc = make_encoder();
  ASSERT_TRUE(enc);
  for (std::uint32_t i = 0; i < 31; ++i) {
    // Picture 10 lies well inside the cadence, so an IDR picture there can come only from the
    // request. The one at 30 shows that the request did not restart the count.
    if (i == 10) enc->force_key_frame();
    auto r = enc->encode(synthetic_frame(64, 48, i));
    ASSERT_TRUE(r.ok()) << r.error();
    const bool idr = i == 0 || i == 10 || i == 30;
    EXPECT_EQ(has_nal(unit_of(r).data, kIdr), idr) << "picture " << i;
    EXPECT_EQ(has_nal(unit_of(r).data, kSps), idr) << "picture " << i;
    // Picture 10 is an IDR picture but is not marked.
    EXPECT_EQ(unit_of(r).keyframe, i % 30 == 0) << "picture " << i;
  }
}

// An encoder kept from one session for the next: after restart() its stream starts again as a
// new encoder's would, so a fresh decoder shows the very first picture and the keyframe cadence
// counts from there.
TEST(H264VideoEncoder, RestartStartsAStreamAFreshDecoderReads) {
  auto enc = make_encoder();
  ASSERT_TRUE(enc);
  // Stops in mid-cadence: without a reset the next picture would be number 7, an ordinary one that
  // a fresh decoder could not start from.
  for (std::uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(enc->encode(synthetic_frame(64, 48, i)).ok());
  enc->restart();
  auto dec = orvanel_core::decode::H264Decoder::create();
  ASSERT_TRUE(dec.ok());
  for (std::uint32_t i = 0; i < 31; ++i) {
    auto r = enc->encode(synthetic_frame(64, 48, 100 + i));
    ASSERT_TRUE(r.ok()) << r.error();
    const EncodedFrame::H264& unit = unit_of(r);
    EXPECT_EQ(unit.keyframe, i % 30 == 0) << "picture " << i << " after the restart";
    EXPECT_EQ(has_nal(unit.data, kSps), i % 30 == 0) << "picture " << i << " after the restart";
    auto pic = dec->decode_to_jpeg(unit.data);
    ASSERT_TRUE(pic.ok()) << "picture " << i << ": " << pic.error();
    ASSERT_TRUE(pic->has_value()) << "picture " << i << " gave no picture";
    EXPECT_EQ((*pic)->width, 64u);
  }
}

// Mixes refused pictures in with good ones and checks that the cadence counts successes, not
// attempts.
TEST(H264VideoEncoder, FailedPicturesDoNotAdvanceTheRhythm) {
  auto enc = make_encoder();
  ASSERT_TRUE(enc);
  CapturedFrame short_buffer = synthetic_frame(64, 48);
  // One byte short is enough to be refused.
  short_buffer.rgba.resize(short_buffer.rgba.size() - 1);
  // Even sides and a full buffer, so only the width over 3840 can be the reason for refusal.
  const CapturedFrame too_wide{std::vector<std::uint8_t>(std::size_t{3842} * 2 * 4), 3842, 2};

  int successes = 0;
  for (std::uint32_t i = 0; successes < 32; ++i) {
    // Attempts 3, 10, 17, 24 and 31 fail, odd ones with the short buffer and even ones with the
    // wide picture. Success 30 is therefore attempt 35. Were attempts counted, attempt 30 would be
    // the key frame, and that is only success 26.
    if (i % 7 == 3) {
      auto bad = enc->encode(i % 2 ? short_buffer : too_wide);
      ASSERT_FALSE(bad.ok());
      // rfind from position 0 tests that the text begins with the prefix.
      EXPECT_EQ(bad.error().rfind("H.264 encode: ", 0), 0u) << bad.error();
      EXPECT_EQ(enc->frame_count(), static_cast<std::uint32_t>(successes));
      continue;
    }
    auto r = enc->encode(synthetic_frame(64, 48, i));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(unit_of(r).keyframe, successes == 0 || successes == 30) << "success " << successes;
    EXPECT_EQ(has_nal(unit_of(r).data, kIdr), successes == 0 || successes == 30) << "success " << successes;
    ++successes;
  }
}

// The new size arrives as picture 5, off the cadence, so its IDR picture comes from ensure_size
// and carries no mark.
TEST(H264VideoEncoder, SizeChangeReinitialisesWithAnUnmarkedIntraPicture) {
  auto enc = make_encoder();
  auto dec = orvanel_core::decode::H264Decoder::create();
  ASSERT_TRUE(enc && dec.ok());
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto r = enc->encode(synthetic_frame(64, 48, i));
    ASSERT_TRUE(r.ok());
    auto pic = dec->decode_to_jpeg(unit_of(r).data);
    ASSERT_TRUE(pic.ok() && pic->has_value());
    EXPECT_EQ((*pic)->width, 64u);
  }
  auto r = enc->encode(synthetic_frame(96, 64));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(unit_of(r).keyframe);
  EXPECT_TRUE(has_nal(unit_of(r).data, kIdr));
  EXPECT_TRUE(has_nal(unit_of(r).data, kSps));
  // The same decoder goes on across the change, with the new parameter sets coming in the stream.
  auto pic = dec->decode_to_jpeg(unit_of(r).data);
  ASSERT_TRUE(pic.ok() && pic->has_value()) << (pic ? "no picture" : pic.error());
  EXPECT_EQ((*pic)->width, 96u);
  EXPECT_EQ((*pic)->height, 64u);
  // The following picture is an ordinary one again.
  auto next = enc->encode(synthetic_frame(96, 64, 1));
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE(has_nal(unit_of(next).data, kIdr));
}

TEST(H264VideoEncoder, SizeLimits) {
  struct Case {
    std::uint32_t w, h;
    bool accepted;
  };
  // The odd 3841 gets the limit's message because check_size tests the limit before the parity.
  // 2162x2162 has fewer pixels than 3840x2160 and no side above 3840, yet is refused: the shorter
  // side counts too. 2160x3840 shows that an upright picture may use the full limit.
  for (const Case c : {Case{3841, 100, false}, Case{100, 3841, false}, Case{2162, 2162, false},
                       Case{2160, 3840, true}, Case{3840, 2160, true}}) {
    // A new encoder for each case, so an accepted size goes through first initialisation rather
    // than a size change.
    auto enc = make_encoder();
    ASSERT_TRUE(enc);
    const CapturedFrame f{std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4, 90), c.w, c.h};
    auto r = enc->encode(f);
    EXPECT_EQ(r.ok(), c.accepted) << c.w << "x" << c.h << ": " << (r ? "" : r.error());
    if (!r) {
      EXPECT_EQ(r.error(), "H.264 encode: picture " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                               " exceeds 3840x2160");
    }
  }
}

TEST(H264VideoEncoder, RefusesBadPictures) {
  auto enc = make_encoder();
  ASSERT_TRUE(enc);
  CapturedFrame short_buffer = synthetic_frame(64, 48);
  // One pixel short: 12288 - 4 = 12284 bytes.
  short_buffer.rgba.resize(64 * 48 * 4 - 4);
  auto r = enc->encode(short_buffer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "H.264 encode: picture buffer holds 12284 bytes, 64x48 needs 12288");
  EXPECT_FALSE(enc->encode(CapturedFrame{{}, 0, 0}).ok());
  // The buffer is full for 63x48, so the call gets past the length check to the parity check.
  auto odd = enc->encode(synthetic_frame(63, 48));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), "H.264 encode: odd picture size 63x48");
  EXPECT_EQ(enc->frame_count(), 0u);
  // Still usable, and the first success is the intra one.
  auto good = enc->encode(synthetic_frame(64, 48));
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(unit_of(good).keyframe);
}

TEST(H264VideoEncoder, I420PicturesEncodeAsTheirRgbaOriginals) {
  // The same pictures through both entry points of two fresh encoders: the I420 one skips only
  // the colour conversion, so the streams are byte for byte the same.
  auto from_rgba = make_encoder();
  auto from_i420 = make_encoder();
  ASSERT_TRUE(from_rgba && from_i420);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const CapturedFrame f = synthetic_frame(64, 48, i);
    orvanel_core::encode::I420Picture pic;
    // The same conversion that encode runs on an RGBA frame.
    orvanel_core::encode::rgba_to_i420(f.rgba.data(), f.width, f.height, pic);
    auto a = from_rgba->encode(f);
    auto b = from_i420->encode(pic);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(unit_of(a).data, unit_of(b).data) << "picture " << i;
    EXPECT_EQ(unit_of(a).keyframe, unit_of(b).keyframe);
  }
  EXPECT_EQ(from_i420->frame_count(), 3u);
}

TEST(H264VideoEncoder, RefusesBadI420Pictures) {
  auto enc = make_encoder();
  ASSERT_TRUE(enc);
  // 3072 + 2 * 768 = 4608 bytes, less one.
  orvanel_core::encode::I420Picture short_planes{64, 48, std::vector<std::uint8_t>(64 * 48 + 2 * 32 * 24 - 1)};
  auto r = enc->encode(short_planes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "H.264 encode: picture buffer holds 4607 bytes, 64x48 needs 4608");
  // Chroma rounds down to 31x24 for each plane. The odd width is refused before the length is
  // looked at.
  orvanel_core::encode::I420Picture odd{63, 48, std::vector<std::uint8_t>(63 * 48 + 2 * 31 * 24)};
  auto o = enc->encode(odd);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(), "H.264 encode: odd picture size 63x48");
  EXPECT_FALSE(enc->encode(orvanel_core::encode::I420Picture{}).ok());
  EXPECT_EQ(enc->frame_count(), 0u);
}

}  // namespace
