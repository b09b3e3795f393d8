#pragma once
// The calling thread's TurboJPEG compressor and the output buffer it keeps, shared by every JPEG
// this process makes (the host's JPEG pictures, the viewer's decoded ones).

#include "orvanel_protocol/result.hpp"

#include <turbojpeg.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvanel_core::encode::detail {

orvanel::Error jpeg_error(std::string_view cause);

class JpegCompressor {
 public:
  // This thread's compressor, its output buffer grown to TurboJPEG's worst case for
  // width × height at 4:2:0 (each side at most 65535, which the callers check), or
  // "jpeg encode: ..." (no compressor, too large, out of memory).
  static orvanel::Result<JpegCompressor*> for_picture(std::uint32_t width, std::uint32_t height);

  // Scratch kept with the compressor for the caller's own use between its calls.
  std::vector<std::uint8_t>& scratch() { return scratch_; }

  // Runs `call(handle, &out, &size)`, a TurboJPEG compression into the kept buffer (it must
  // pass TJFLAG_NOREALLOC), and returns a copy of the file it wrote.
  template <class Compress>
  orvanel::Result<std::vector<std::uint8_t>> compress(Compress&& call) {
    unsigned char* out = buffer_;
    unsigned long size = capacity_;
    if (call(handle_, &out, &size) != 0) return jpeg_error(tjGetErrorStr2(handle_));
    return std::vector<std::uint8_t>(out, out + size);
  }

  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
  ~JpegCompressor();

 private:
  JpegCompressor();
  tjhandle handle_ = nullptr;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace orvanel_core::encode::detail
