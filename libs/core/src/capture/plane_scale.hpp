#pragma once
// Horizontal shrinking of one 8-bit plane to two thirds of its width, the Medium preset's
// 1920 to 1280: bilinear with centred samples (every output takes 3/4 of its nearer source pixel
// and 1/4 of the next), rounded, so a flat area keeps its level and no source column is skipped.

#include <cstddef>
#include <cstdint>

namespace orvanel_core::capture::detail {

// True when `src_width` shrinks to `dst_width` by exactly 3 to 2.
constexpr bool is_three_to_two(std::uint32_t src_width, std::uint32_t dst_width) {
  return dst_width > 0 && std::uint64_t{src_width} * 2 == std::uint64_t{dst_width} * 3;
}

// Writes `rows` rows of dst_width samples (dst_width even, source rows 3/2 as wide).
void shrink_rows_three_to_two(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                              std::size_t dst_stride, std::uint32_t dst_width, std::uint32_t rows);

}  // namespace orvanel_core::capture::detail
