#include "orvanel_core/encode/i420.hpp"

#include <bit>
#include <cstring>

namespace orvanel_core::encode {
namespace {

// Pixels are read as 32-bit words and split with shifts and masks: that form vectorises (this
// file is built with -O3), byte loads at a stride of 4 do not.
inline std::uint32_t word_at(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
constexpr unsigned kR = std::endian::native == std::endian::little ? 0 : 24;
constexpr unsigned kG = std::endian::native == std::endian::little ? 8 : 16;
constexpr unsigned kB = std::endian::native == std::endian::little ? 16 : 8;

void luma_row(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t p = word_at(src + 4 * std::size_t{x});
    const int r = static_cast<int>((p >> kR) & 0xFF);
    const int g = static_cast<int>((p >> kG) & 0xFF);
    const int b = static_cast<int>((p >> kB) & 0xFF);
    dst[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  }
}

// One row of chroma from the top-left pixel of each 2 × 2 block of an even source row.
void chroma_row(const std::uint8_t* __restrict src, std::uint8_t* __restrict u, std::uint8_t* __restrict v,
                std::uint32_t half_width) {
  for (std::uint32_t x = 0; x < half_width; ++x) {
    const std::uint32_t p = word_at(src + 8 * std::size_t{x});
    const int r = static_cast<int>((p >> kR) & 0xFF);
    const int g = static_cast<int>((p >> kG) & 0xFF);
    const int b = static_cast<int>((p >> kB) & 0xFF);
    u[x] = static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    v[x] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
}

}  // namespace

void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, I420Picture& out) {
  out.width = width;
  out.height = height;
  out.data.resize(out.y_size() + 2 * out.uv_size());
  const std::size_t src_stride = std::size_t{width} * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    luma_row(rgba + row * src_stride, out.y() + row * out.y_stride(), width);
  }
  const std::uint32_t half_w = width / 2;
  for (std::uint32_t row = 0; row < height / 2; ++row) {
    chroma_row(rgba + 2 * row * src_stride, out.u() + row * out.uv_stride(), out.v() + row * out.uv_stride(), half_w);
  }
}

}  // namespace orvanel_core::encode
