#pragma once
// RGBA to planar I420 for the H.264 encoder: limited-range integer BT.601, chroma taken from the
// top-left pixel of each 2 × 2 block.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanel_core::encode {

struct I420Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;  // Y (width × height), then U and V ((width/2) × (height/2) each)

  std::size_t y_stride() const { return width; }
  std::size_t uv_stride() const { return width / 2; }
  std::size_t y_size() const { return std::size_t{width} * height; }
  std::size_t uv_size() const { return std::size_t{width / 2} * (height / 2); }
  std::uint8_t* y() { return data.data(); }
  std::uint8_t* u() { return data.data() + y_size(); }
  std::uint8_t* v() { return data.data() + y_size() + uv_size(); }
  const std::uint8_t* y() const { return data.data(); }
  const std::uint8_t* u() const { return data.data() + y_size(); }
  const std::uint8_t* v() const { return data.data() + y_size() + uv_size(); }
};

// Converts width × height RGBA pixels (the caller guarantees width × height × 4 bytes) into
// `out`, reusing its buffer.
void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, I420Picture& out);

}  // namespace orvanel_core::encode
