#pragma once
// JPEG encoding of RGBA pictures (TurboJPEG, 8-bit RGB, 4:2:0), shared by the host's JPEG
// encoder and the viewer's H.264 decoder.

#include "orvanel_core/encode/video_encoder.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace orvanel_core::encode {

// Encodes the first width × height × 4 bytes of `rgba` (alpha ignored) at `quality` (1..100).
// A shorter buffer, an empty picture or an encoder failure gives "jpeg encode: ...".
orvanel::Result<std::vector<std::uint8_t>> rgba_to_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                        std::uint32_t height, std::uint8_t quality);

class JpegVideoEncoder final : public VideoEncoder {
 public:
  explicit JpegVideoEncoder(std::uint8_t jpeg_quality) : quality(jpeg_quality) {}
  orvanel::Result<EncodedFrame> encode(const capture::CapturedFrame& frame) override;
  std::string_view codec_name() const override { return "jpeg"; }

  std::uint8_t quality;
};

}  // namespace orvanel_core::encode
