#pragma once
// Planar 4:2:0 to RGBA with the limited-range BT.601 equations that match the host's encoder
// (Y 16..235, chroma 16..240 around 128): Y 16 is black 0, Y 235 is white 255. 32-bit floating
// point, rounded to the nearest level; pixel (x, y) takes its chroma from sample (x/2, y/2).

#include <cstddef>
#include <cstdint>

namespace orvanel_core::decode {

struct I420View {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::size_t y_stride = 0;
  std::size_t uv_stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Writes width × height × 4 bytes to `rgba`.
void i420_to_rgba(const I420View& in, std::uint8_t* rgba);

}  // namespace orvanel_core::decode
