#pragma once
// A picture as planar I420 (4:2:0, limited-range BT.601 as the H.264 encoder takes it): the
// owning form the capturer fills and the encoder reads, and a borrowed view of planes with any
// strides (a decoder's output), which says how its samples map to colours.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanel_core::capture {

// The matrix from RGB to luma and chroma.
enum class YuvMatrix : std::uint8_t { Bt601, Bt709 };

struct I420View {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::size_t y_stride = 0;
  std::size_t uv_stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  YuvMatrix matrix = YuvMatrix::Bt601;
  bool full_range = false;  // luma and chroma 0..255, not 16..235 and 16..240
};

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
  I420View view() const { return {y(), u(), v(), y_stride(), uv_stride(), width, height}; }
};

}  // namespace orvanel_core::capture
