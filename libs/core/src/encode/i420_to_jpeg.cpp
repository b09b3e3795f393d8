#include "orvanel_core/encode/jpeg_encoder.hpp"

#include "jpeg_compressor.hpp"

namespace orvanel_core::encode {
namespace {

using detail::jpeg_error;

// (y - 16) × 255/219 and (c - 128) × 255/224 + 128 in 8-bit fixed point (298/256 and 291/256),
// rounded and clamped to 0..255. The factors are split as 256 + 42 and 256 + 35 so that every
// step fits 16-bit lanes: x × 298 / 256 is x + x × 42 / 256 exactly, as x × 256 has no
// fraction. Built for AVX2 as well where the processor has it (this file is built with -O3).
__attribute__((target_clones("avx2", "default"))) void stretch_luma(const std::uint8_t* __restrict src,
                                                                    std::uint8_t* __restrict dst, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint16_t x = src[i] > 16 ? static_cast<std::uint16_t>(src[i] - 16) : 0;  // below 16 gives 0
    const std::uint16_t v = static_cast<std::uint16_t>(x + static_cast<std::uint16_t>((x * 42 + 128) >> 8));
    dst[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
}
__attribute__((target_clones("avx2", "default"))) void stretch_chroma(const std::uint8_t* __restrict src,
                                                                      std::uint8_t* __restrict dst, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::int16_t d = static_cast<std::int16_t>(src[i] - 128);
    const std::int16_t v = static_cast<std::int16_t>(d + static_cast<std::int16_t>((d * 35 + 128) >> 8) + 128);
    dst[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

}  // namespace

orvanel::Result<std::vector<std::uint8_t>> i420_to_jpeg(const capture::I420View& in, std::uint8_t quality) {
  if (in.width == 0 || in.height == 0 || !in.y || !in.u || !in.v) return jpeg_error("empty picture");
  if (in.width > 65535 || in.height > 65535) return jpeg_error("picture larger than 65535 pixels");
  const std::uint32_t cw = (in.width + 1) / 2;
  const std::uint32_t ch = (in.height + 1) / 2;
  if (in.y_stride < in.width || in.uv_stride < cw) return jpeg_error("bad plane strides");

  auto c = detail::JpegCompressor::for_picture(in.width, in.height);
  if (!c) return std::move(c).take_error();

  const std::size_t y_size = std::size_t{in.width} * in.height;
  const std::size_t c_size = std::size_t{cw} * ch;
  std::vector<std::uint8_t>& planes = (*c)->scratch();
  planes.resize(y_size + 2 * c_size);
  std::uint8_t* y = planes.data();
  std::uint8_t* u = y + y_size;
  std::uint8_t* v = u + c_size;
  for (std::uint32_t row = 0; row < in.height; ++row) {
    stretch_luma(in.y + row * in.y_stride, y + std::size_t{row} * in.width, in.width);
  }
  for (std::uint32_t row = 0; row < ch; ++row) {
    stretch_chroma(in.u + row * in.uv_stride, u + std::size_t{row} * cw, cw);
    stretch_chroma(in.v + row * in.uv_stride, v + std::size_t{row} * cw, cw);
  }

  const unsigned char* stretched[3] = {y, u, v};
  const int strides[3] = {static_cast<int>(in.width), static_cast<int>(cw), static_cast<int>(cw)};
  return (*c)->compress([&](tjhandle h, unsigned char** out, unsigned long* size) {
    return tjCompressFromYUVPlanes(h, stretched, static_cast<int>(in.width), strides, static_cast<int>(in.height),
                                   TJSAMP_420, out, size, quality, TJFLAG_NOREALLOC);
  });
}

}  // namespace orvanel_core::encode
