#pragma once
// Server pixels (32 bits each, colour channels on byte boundaries) to RGBA.

#include <cstddef>
#include <cstdint>

namespace orvanel_core::capture::detail {

// Where each colour channel sits inside a 4-byte server pixel, as byte positions 0..3 in memory.
struct PixelLayout {
  int r = 2;
  int g = 1;
  int b = 0;
  bool operator==(const PixelLayout&) const = default;
};

// Copies a width × height block of server pixels (rows `src_stride` bytes apart) into tight RGBA
// rows with alpha 255. Source and destination must not overlap.
void to_rgba(const std::uint8_t* src, std::size_t src_stride, PixelLayout layout, std::uint32_t width,
             std::uint32_t height, std::uint8_t* dst);

}  // namespace orvanel_core::capture::detail
