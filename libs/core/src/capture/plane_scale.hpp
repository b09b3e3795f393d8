#pragma once
// Horizontal shrinking of one 8-bit plane to two thirds of its width, the Medium preset's
// 1920 to 1280: bilinear with centred samples (every output takes 3/4 of its nearer source pixel
// and 1/4 of the next), rounded, so a flat area keeps its level and no source column is skipped.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanel_core::capture::detail {

// True when `src_width` shrinks to `dst_width` by exactly 3 to 2.
constexpr bool is_three_to_two(std::uint32_t src_width, std::uint32_t dst_width) {
  return dst_width > 0 && std::uint64_t{src_width} * 2 == std::uint64_t{dst_width} * 3;
}

// Writes `rows` rows of dst_width samples (dst_width even, source rows 3/2 as wide).
void shrink_rows_three_to_two(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                              std::size_t dst_stride, std::uint32_t dst_width, std::uint32_t rows);

// Writes `rows` rows of `width` bytes, each three consecutive source rows giving two: the first
// 3/4 of the top row and 1/4 of the middle one, the second 1/4 of the middle and 3/4 of the
// bottom, rounded (the vertical counterpart of the shrink above). `rows` even.
void shrink_columns_three_to_two(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                                 std::size_t dst_stride, std::size_t width, std::uint32_t rows);

// Converter of rows of 4-byte pixels to I420 (libyuv's ARGBToI420 and ABGRToI420 have this form).
using PixelsToI420 = int (*)(const std::uint8_t* src, int src_stride, std::uint8_t* y, int y_stride, std::uint8_t* u,
                             int u_stride, std::uint8_t* v, int v_stride, int width, int height);

// 4-byte pixels shrunk by 3 to 2 on both sides straight into I420 of dst_width × dst_height
// (both even, the source 3/2 of each), in one pass over the source: each three source rows are
// blended down to two and shrunk across in registers (each byte on its own, the same filter as
// the planes' shrinking above), into two rows of scratch that stay in the cache, which `convert`
// turns into two rows of Y and one of U and V at the output size.
void shrink_pixels_to_i420_three_to_two(const std::uint8_t* src, std::size_t src_stride, PixelsToI420 convert,
                                        std::uint8_t* y, std::size_t y_stride, std::uint8_t* u, std::uint8_t* v,
                                        std::size_t uv_stride, std::uint32_t dst_width, std::uint32_t dst_height,
                                        std::vector<std::uint8_t>& scratch);

}  // namespace orvanel_core::capture::detail
