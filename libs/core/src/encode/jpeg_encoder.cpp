/*
 * Turns RGBA or I420 pictures into JPEG files using the calling thread's shared compressor. Sizes
 * and buffer lengths are checked before any pixel is read, because TurboJPEG gets bare pointers
 * and cannot check them itself. The encoder's overloads add their configured quality, pass errors
 * through and move the finished bytes into a frame.
 */
#include "orvanel_core/encode/jpeg_encoder.hpp"

#include "jpeg_compressor.hpp"

#include <string>

namespace orvanel_core::encode {

using detail::jpeg_error;

orvanel::Result<std::vector<std::uint8_t>> rgba_to_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                        std::uint32_t height, std::uint8_t quality) {
  if (width == 0 || height == 0) return jpeg_error("empty picture");
  const std::size_t needed = std::size_t{width} * height * 4;
  if (rgba.size() < needed) {
    return jpeg_error("picture buffer holds " + std::to_string(rgba.size()) + " bytes, " + std::to_string(width) +
                      "x" + std::to_string(height) + " needs " + std::to_string(needed));
  }
  // JPEG stores each side in 16 bits; the limit also keeps the casts to int below in range.
  if (width > 65535 || height > 65535) return jpeg_error("picture larger than 65535 pixels");

  auto c = detail::JpegCompressor::for_picture(width, height);
  if (!c) return std::move(c).take_error();
  // TJPF_RGBX reads the first three bytes of every pixel and skips the fourth: the same picture
  // as an RGB copy, without making one.
  return (*c)->compress([&](tjhandle h, unsigned char** out, unsigned long* size) {
    // The pitch of 0 means tightly packed rows, width × 4 bytes each.
    return tjCompress2(h, rgba.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGBX, out, size,
                       TJSAMP_420, quality, TJFLAG_NOREALLOC);
  });
}

orvanel::Result<EncodedFrame> JpegVideoEncoder::encode(const capture::CapturedFrame& frame) {
  auto jpeg = rgba_to_jpeg(frame.rgba, frame.width, frame.height, quality);
  if (!jpeg) return std::move(jpeg).take_error();
  return EncodedFrame{EncodedFrame::Jpeg{std::move(jpeg).value()}};
}

orvanel::Result<EncodedFrame> JpegVideoEncoder::encode(const capture::I420Picture& picture) {
  // The view carries no buffer length, so i420_to_jpeg could not notice a short one. An 8 × 6
  // picture needs 48 + 2 × 12 = 72 bytes.
  if (picture.data.size() < picture.y_size() + 2 * picture.uv_size()) return jpeg_error("short picture buffer");
  if (picture.width < 2 || picture.height < 2) return jpeg_error("picture smaller than 2x2");
  auto jpeg = i420_to_jpeg(picture.view(), quality);
  if (!jpeg) return std::move(jpeg).take_error();
  return EncodedFrame{EncodedFrame::Jpeg{std::move(jpeg).value()}};
}

}  // namespace orvanel_core::encode
