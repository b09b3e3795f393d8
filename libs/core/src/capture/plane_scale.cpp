#include "plane_scale.hpp"

namespace orvanel_core::capture::detail {
namespace {

// Built with -O3: the loop over groups of three vectorises.
void row(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, std::uint32_t pairs) {
  for (std::uint32_t k = 0; k < pairs; ++k) {
    const unsigned a = s[3 * k], b = s[3 * k + 1], c = s[3 * k + 2];
    d[2 * k] = static_cast<std::uint8_t>((3 * a + b + 2) >> 2);
    d[2 * k + 1] = static_cast<std::uint8_t>((b + 3 * c + 2) >> 2);
  }
}

}  // namespace

void shrink_rows_three_to_two(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                              std::size_t dst_stride, std::uint32_t dst_width, std::uint32_t rows) {
  for (std::uint32_t r = 0; r < rows; ++r) row(src + r * src_stride, dst + r * dst_stride, dst_width / 2);
}

}  // namespace orvanel_core::capture::detail
