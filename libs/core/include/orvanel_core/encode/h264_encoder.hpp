#pragma once
// H.264 through OpenH264's encoder (camera real-time usage, quality rate control, no frame
// skipping, constant parameter-set ids, I420 input). The encoder is initialised at the first
// picture and re-initialised when the picture size changes; every 30th successful picture
// (the 1st, 31st, 61st, ...) is forced intra and marked keyframe.
//
//   auto enc = H264VideoEncoder::create({.frame_rate = 15.0f, .bitrate = 1'200'000});
//   if (!enc) ...enc.error()...   // "H.264 encoder init: ..."
//   auto unit = (*enc)->encode(frame);  // EncodedFrame::H264, or "H.264 encode: ..."
//
// Pictures are limited to 3840 × 2160 (or 2160 × 3840 in portrait).

#include "orvanel_core/encode/video_encoder.hpp"

#include <cstdint>
#include <memory>

namespace orvanel_core::encode {

// What the SPS says of the pictures' colours (the video signal type of its VUI), so that any
// decoder converts them as they were made. The host's pictures are limited-range BT.601
// (rgba_to_i420); the other values describe planes made otherwise.
struct H264Colour {
  bool described = true;           // false: the SPS says nothing of the colours
  bool full_range = false;
  std::uint8_t primaries = 6;      // SMPTE 170M (BT.601); 1 is BT.709
  std::uint8_t transfer = 6;
  std::uint8_t matrix = 6;
};

struct H264Settings {
  float frame_rate = 15.0f;        // maximum frame rate, frames per second
  std::uint32_t bitrate = 1'200'000;  // target bit rate, bits per second
};

// The largest picture the encoder takes: longer side 3840, shorter side 2160.
inline constexpr std::uint32_t kMaxLongSide = 3840;
inline constexpr std::uint32_t kMaxShortSide = 2160;
inline constexpr bool fits_h264_limit(std::uint32_t w, std::uint32_t h) {
  const auto longer = w > h ? w : h;
  const auto shorter = w > h ? h : w;
  return longer <= kMaxLongSide && shorter <= kMaxShortSide;
}

class H264VideoEncoder final : public VideoEncoder {
 public:
  // Creates the OpenH264 instance; fails with "H.264 encoder init: ...".
  static orvanel::Result<std::unique_ptr<H264VideoEncoder>> create(const H264Settings& settings,
                                                                   const H264Colour& colour = {});
  ~H264VideoEncoder() override;
  H264VideoEncoder(const H264VideoEncoder&) = delete;
  H264VideoEncoder& operator=(const H264VideoEncoder&) = delete;

  orvanel::Result<EncodedFrame> encode(const capture::CapturedFrame& frame) override;
  orvanel::Result<EncodedFrame> encode(const capture::I420Picture& picture) override;
  std::string_view codec_name() const override { return "h264"; }
  void restart() override { frame_count_ = 0; }
  void force_key_frame() override { key_frame_wanted_ = true; }

  // Pictures encoded successfully since creation (or the last restart).
  std::uint32_t frame_count() const { return frame_count_; }

  struct Impl;

 private:
  explicit H264VideoEncoder(std::unique_ptr<Impl> impl);
  orvanel::Status check_size(std::uint32_t w, std::uint32_t h) const;
  orvanel::Result<EncodedFrame> encode_planes(const capture::I420Picture& picture);
  std::unique_ptr<Impl> impl_;
  std::uint32_t frame_count_ = 0;
  bool key_frame_wanted_ = false;
};

}  // namespace orvanel_core::encode
