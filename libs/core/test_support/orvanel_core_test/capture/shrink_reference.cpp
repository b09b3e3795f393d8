/*
 * Builds two results to hold a 3-to-2 picture shrink against: 8-bit planes from a chain of
 * separate steps, and unrounded planes worked out straight from the source pixels in doubles. Both
 * take the output size and read three source pixels for every two output pixels each way. They
 * share no state.
 */
#include "orvanel_core_test/capture/shrink_reference.hpp"

namespace orvanel_test {

using namespace orvanel_core::capture::detail;

Planes two_pass_three_to_two(const std::uint8_t* src, std::size_t stride, PixelsToI420 convert, std::uint32_t dw,
                             std::uint32_t dh) {
  // Dividing first counts output pixel pairs, each fed by three source pixels: dw 4 gives sw 6.
  const std::uint32_t sw = dw / 2 * 3;
  const std::size_t row_bytes = std::size_t{sw} * 4;
  std::vector<std::uint8_t> rows(row_bytes * dh), fy(std::size_t{sw} * dh), fu(sw / 2 * dh / 2), fv(sw / 2 * dh / 2);
  // Only the height shrinks here, so rows holds dh rows still sw pixels wide, as the converter and
  // the width pass below expect.
  shrink_columns_three_to_two(src, stride, rows.data(), row_bytes, row_bytes, dh);
  convert(rows.data(), int(row_bytes), fy.data(), int(sw), fu.data(), int(sw / 2), fv.data(), int(sw / 2), int(sw),
          int(dh));
  Planes out{std::vector<std::uint8_t>(std::size_t{dw} * dh), std::vector<std::uint8_t>(dw / 2 * dh / 2),
             std::vector<std::uint8_t>(dw / 2 * dh / 2)};
  shrink_rows_three_to_two(fy.data(), sw, out.y.data(), dw, dw, dh);
  shrink_rows_three_to_two(fu.data(), sw / 2, out.u.data(), dw / 2, dw / 2, dh / 2);
  shrink_rows_three_to_two(fv.data(), sw / 2, out.v.data(), dw / 2, dw / 2, dh / 2);
  return out;
}

ExactPlanes exact_three_to_two(const std::uint8_t* src, std::size_t stride, int r, int g, int b, std::uint32_t dw,
                               std::uint32_t dh) {
  // Puts the channel offsets in red, green, blue order, so k means the same colour for any pixel
  // layout.
  const int bytes[3] = {r, g, b};
  const auto ch = [&](std::size_t x, std::size_t y, int k) {
    return double(src[y * stride + 4 * x + std::size_t(bytes[k])]);
  };
  ExactPlanes e;
  e.y.resize(std::size_t{dw} * dh);
  for (std::size_t row = 0; row < dh; ++row) {
    // The nearer source row is an outer one of its group of three, and the middle one is shared:
    // output rows 2 and 3 take nearer rows 3 and 5, both with middle row 4.
    const std::size_t nr = row / 2 * 3 + (row % 2 ? 2 : 0), mr = row / 2 * 3 + 1;
    for (std::size_t c = 0; c < dw; ++c) {
      const std::size_t nc = c / 2 * 3 + (c % 2 ? 2 : 0), mc = c / 2 * 3 + 1;
      double rgb[3];
      for (int k = 0; k < 3; ++k)
        rgb[k] = (9 * ch(nc, nr, k) + 3 * ch(mc, nr, k) + 3 * ch(nc, mr, k) + ch(mc, mr, k)) / 16;
      e.y[row * dw + c] = 16 + (66 * rgb[0] + 129 * rgb[1] + 25 * rgb[2]) / 256;
    }
  }
  e.u.resize(std::size_t{dw} / 2 * dh / 2);
  e.v.resize(e.u.size());
  for (std::size_t row = 0; row < dh / 2; ++row)
    for (std::size_t c = 0; c < dw / 2; ++c) {
      double rgb[3] = {0, 0, 0};
      for (std::size_t dy = 0; dy < 3; ++dy)
        for (std::size_t dx = 0; dx < 3; ++dx)
          for (int k = 0; k < 3; ++k) rgb[k] += ch(3 * c + dx, 3 * row + dy, k) / 9;
      // The weights of each chroma row sum to zero, so any grey gives 128.
      e.u[row * (dw / 2) + c] = 128 + (-38 * rgb[0] - 74 * rgb[1] + 112 * rgb[2]) / 256;
      e.v[row * (dw / 2) + c] = 128 + (112 * rgb[0] - 94 * rgb[1] - 18 * rgb[2]) / 256;
    }
  return e;
}

}  // namespace orvanel_test
