#pragma once
// For tests of the 3-to-2 capture shrink: the two-pass conversion the one-pass one replaced, an
// exact reference to measure both against, and PSNR.

#include "capture/plane_scale.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanel_test {

struct Planes {
  std::vector<std::uint8_t> y, u, v;
};

// Rows blended down over the whole picture, converted at the full width, the planes shrunk
// across: the 3-to-2 capture as it was before it took one pass.
Planes two_pass_three_to_two(const std::uint8_t* src, std::size_t stride,
                             orvanel_core::capture::detail::PixelsToI420 convert, std::uint32_t dst_width,
                             std::uint32_t dst_height);

struct ExactPlanes {
  std::vector<double> y, u, v;
};

// Luma of the bilinear 3-to-2 shrink (3/4 and 1/4 each way) unrounded; chroma of the mean of the
// 3 × 3 source pixels each chroma sample covers (neither pass's own footprint); the
// studio-range BT.601 matrix both converters use, unrounded. `r`, `g`, `b`: each channel's byte
// in a 4-byte pixel.
ExactPlanes exact_three_to_two(const std::uint8_t* src, std::size_t stride, int r, int g, int b,
                               std::uint32_t dst_width, std::uint32_t dst_height);

template <typename A, typename B>
double psnr(const A& a, const B& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

}  // namespace orvanel_test
