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
// (both even, the source 3/2 of each), two output rows at a time through scratch that stays in
// the cache: the three source rows blended down to two, converted at the full width, and the
// planes shrunk across. Gives what shrinking the whole picture's rows, converting it, then
// shrinking its planes would, with one pass over the source.
void shrink_pixels_to_i420_three_to_two(const std::uint8_t* src, std::size_t src_stride, PixelsToI420 convert,
                                        std::uint8_t* y, std::size_t y_stride, std::uint8_t* u, std::uint8_t* v,
                                        std::size_t uv_stride, std::uint32_t dst_width, std::uint32_t dst_height,
                                        std::vector<std::uint8_t>& scratch);

}  // namespace orvanel_core::capture::detail
