#include "orvanel_core/encode/jpeg_encoder.hpp"

#include <turbojpeg.h>

#include <climits>
#include <string>

namespace orvanel_core::encode {
namespace {

// One compressor per thread, with the output buffer that TurboJPEG grows and keeps.
struct Compressor {
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;
  ~Compressor() {
    if (buffer) tjFree(buffer);
    if (handle) tjDestroy(handle);
  }
};

orvanel::Error jpeg_error(std::string_view cause) { return orvanel::make_error("jpeg encode", cause); }

}  // namespace

orvanel::Result<std::vector<std::uint8_t>> rgba_to_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                        std::uint32_t height, std::uint8_t quality) {
  if (width == 0 || height == 0) return jpeg_error("empty picture");
  const std::size_t needed = std::size_t{width} * height * 4;
  if (rgba.size() < needed) {
    return jpeg_error("picture buffer holds " + std::to_string(rgba.size()) + " bytes, " + std::to_string(width) +
                      "x" + std::to_string(height) + " needs " + std::to_string(needed));
  }
  if (width > 65535 || height > 65535) return jpeg_error("picture larger than 65535 pixels");

  thread_local Compressor c;
  if (!c.handle) return jpeg_error(tjGetErrorStr2(nullptr));
  // A buffer of the worst-case size, kept across pictures, so TurboJPEG never reallocates.
  const unsigned long worst = tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_420);
  if (worst == static_cast<unsigned long>(-1) || worst > static_cast<unsigned long>(INT_MAX)) {
    return jpeg_error("picture too large");
  }
  if (c.capacity < worst) {
    if (c.buffer) tjFree(c.buffer);
    c.buffer = tjAlloc(static_cast<int>(worst));
    c.capacity = c.buffer ? worst : 0;
    if (!c.buffer) return jpeg_error("out of memory");
  }
  // TJPF_RGBX reads the first three bytes of every pixel and skips the fourth: the same picture
  // as an RGB copy, without making one.
  unsigned char* out = c.buffer;
  unsigned long size = c.capacity;
  const int rc = tjCompress2(c.handle, rgba.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGBX,
                             &out, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
  if (rc != 0) return jpeg_error(tjGetErrorStr2(c.handle));
  return std::vector<std::uint8_t>(out, out + size);
}

orvanel::Result<EncodedFrame> JpegVideoEncoder::encode(const capture::CapturedFrame& frame) {
  auto jpeg = rgba_to_jpeg(frame.rgba, frame.width, frame.height, quality);
  if (!jpeg) return std::move(jpeg).take_error();
  return EncodedFrame{EncodedFrame::Jpeg{std::move(jpeg).value()}};
}

orvanel::Result<EncodedFrame> JpegVideoEncoder::encode(const capture::I420Picture& picture) {
  if (picture.data.size() < picture.y_size() + 2 * picture.uv_size()) return jpeg_error("short picture buffer");
  if (picture.width < 2 || picture.height < 2) return jpeg_error("picture smaller than 2x2");
  auto jpeg = i420_to_jpeg(picture.view(), quality);
  if (!jpeg) return std::move(jpeg).take_error();
  return EncodedFrame{EncodedFrame::Jpeg{std::move(jpeg).value()}};
}

}  // namespace orvanel_core::encode
