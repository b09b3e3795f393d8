#include "pixels.hpp"

#include <bit>
#include <cstring>

namespace orvanel_core::capture::detail {
namespace {

// Shift of memory byte `i` inside a 32-bit word loaded on this machine.
constexpr unsigned shift_of(int i) {
  return std::endian::native == std::endian::little ? 8u * static_cast<unsigned>(i) : 24u - 8u * static_cast<unsigned>(i);
}

// Word-wise shifts and masks, which the compiler vectorises (this file is built with -O3).
void row(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::uint32_t width, unsigned rs,
         unsigned gs, unsigned bs) {
  constexpr unsigned o0 = shift_of(0), o1 = shift_of(1), o2 = shift_of(2), o3 = shift_of(3);
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint32_t p;
    std::memcpy(&p, src + 4 * std::size_t{x}, 4);
    const std::uint32_t out = (((p >> rs) & 0xFFu) << o0) | (((p >> gs) & 0xFFu) << o1) |
                              (((p >> bs) & 0xFFu) << o2) | (0xFFu << o3);
    std::memcpy(dst + 4 * std::size_t{x}, &out, 4);
  }
}

}  // namespace

void to_rgba(const std::uint8_t* src, std::size_t src_stride, PixelLayout layout, std::uint32_t width,
             std::uint32_t height, std::uint8_t* dst) {
  const unsigned rs = shift_of(layout.r), gs = shift_of(layout.g), bs = shift_of(layout.b);
  const std::size_t dst_stride = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    row(src + y * src_stride, dst + y * dst_stride, width, rs, gs, bs);
  }
}

}  // namespace orvanel_core::capture::detail
