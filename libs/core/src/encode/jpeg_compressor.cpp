/*
 * Keeps one TurboJPEG compressor per thread with an output buffer that grows when a picture needs
 * more and otherwise stays, so later pictures reuse both.
 */
#include "jpeg_compressor.hpp"

#include <climits>

namespace orvanel_core::encode::detail {

orvanel::Error jpeg_error(std::string_view cause) { return orvanel::make_error("jpeg encode", cause); }

JpegCompressor::JpegCompressor() : handle_(tjInitCompress()) {}

JpegCompressor::~JpegCompressor() {
  if (buffer_) tjFree(buffer_);
  if (handle_) tjDestroy(handle_);
}

orvanel::Result<JpegCompressor*> JpegCompressor::for_picture(std::uint32_t width, std::uint32_t height) {
  thread_local JpegCompressor c;
  if (!c.handle_) return jpeg_error(tjGetErrorStr2(nullptr));
  // A buffer of the worst-case size, kept across pictures, so TurboJPEG never reallocates.
  const unsigned long worst = tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_420);
  // tjBufSize reports bad arguments as -1 in an unsigned type; the INT_MAX bound is there because
  // tjAlloc takes an int.
  if (worst == static_cast<unsigned long>(-1) || worst > static_cast<unsigned long>(INT_MAX)) {
    return jpeg_error("picture too large");
  }
  if (c.capacity_ < worst) {
    if (c.buffer_) tjFree(c.buffer_);
    c.buffer_ = tjAlloc(static_cast<int>(worst));
    // A failed allocation leaves capacity 0, so the next picture tries again.
    c.capacity_ = c.buffer_ ? worst : 0;
    if (!c.buffer_) return jpeg_error("out of memory");
  }
  return &c;
}

}  // namespace orvanel_core::encode::detail
