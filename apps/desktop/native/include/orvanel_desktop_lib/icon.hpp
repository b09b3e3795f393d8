#pragma once
// The default window icon: 32 x 32 RGBA, a dark square with a blue disc (a darker rim around a
// lighter inner disc) and a white block with a tab on the inner disc. Computed at compile time
// and used in place from read-only data.

#include <array>
#include <cstdint>

namespace orvanel_desktop_lib {

inline constexpr int kIconSize = 32;

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Distance from the pixel's centre to (16, 16), squared, in quarter pixels: (2x+1-32)^2/4.
      const int dx = 2 * x + 1 - 32, dy = 2 * y + 1 - 32;
      const int d2x4 = dx * dx + dy * dy;  // 4 * d^2
      const bool glyph = (x >= 13 && x <= 18 && y >= 9 && y <= 22) || (x >= 19 && x <= 22 && y >= 13 && y <= 18);
      // d <= 10.25  <=>  4 d^2 <= 420.25;  d <= 14.75  <=>  4 d^2 <= 870.25
      std::uint8_t r = 18, g = 22, b = 32;
      if (glyph) {
        r = 245, g = 248, b = 255;
      } else if (d2x4 <= 420) {
        r = 32, g = 132, b = 220;
      } else if (d2x4 <= 870) {
        r = 20, g = 90, b = 170;
      }
      const int i = (y * kIconSize + x) * 4;
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = 255;
    }
  }
  return px;
}

inline constexpr auto kIconRgba = make_icon();

}  // namespace orvanel_desktop_lib
