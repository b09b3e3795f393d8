#pragma once
// JPEG encoding of RGBA pictures (TurboJPEG, 8-bit RGB, 4:2:0), shared by the host's JPEG
// encoder and the viewer's H.264 decoder.

#include "orvanel_core/capture/i420_picture.hpp"
#include "orvanel_core/encode/video_encoder.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace orvanel_core::encode {

// Encodes the first width × height × 4 bytes of `rgba` (alpha ignored) at `quality` (1..100).
// A shorter buffer, an empty picture or an encoder failure gives "jpeg encode: ...".
orvanel::Result<std::vector<std::uint8_t>> rgba_to_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                        std::uint32_t height, std::uint8_t quality);

// A limited-range I420 picture straight to a JPEG file (4:2:0) without an RGB step: the planes
// are stretched to JPEG's full range (luma 16..235 to 0..255, chroma 16..240 to 0..255 around
// 128) and compressed as they are, so a JPEG viewer shows the colours of the limited-range
// BT.601 equations. Errors as rgba_to_jpeg, and for strides shorter than the planes.
orvanel::Result<std::vector<std::uint8_t>> i420_to_jpeg(const capture::I420View& picture, std::uint8_t quality);

class JpegVideoEncoder final : public VideoEncoder {
 public:
  explicit JpegVideoEncoder(std::uint8_t jpeg_quality) : quality(jpeg_quality) {}
  orvanel::Result<EncodedFrame> encode(const capture::CapturedFrame& frame) override;
  orvanel::Result<EncodedFrame> encode(const capture::I420Picture& picture) override;
  std::string_view codec_name() const override { return "jpeg"; }

  std::uint8_t quality;
};

}  // namespace orvanel_core::encode
