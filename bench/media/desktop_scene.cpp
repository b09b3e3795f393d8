/*
 * Builds a picture of a fake desktop out of plain filled rectangles, where everything that moves
 * is worked out from the step number. Nothing is kept between calls, so the same size and step
 * give the same bytes. The picture is painted back to front, each rectangle covering what lies
 * under it, and every fill is clipped to the picture.
 */
#include "desktop_scene.hpp"

#include <algorithm>

namespace orvanel_bench {
namespace {

struct Canvas {
  orvanel_core::capture::CapturedFrame& f;
  void rect(int x, int y, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // A rectangle wholly outside leaves an empty range and paints nothing. On a picture 1280 wide,
    // x 1270 with w 48 fills columns 1270 to 1279.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(static_cast<int>(f.width), x + w), y1 = std::min(static_cast<int>(f.height), y + h);
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) {
        std::uint8_t* p = &f.rgba[(static_cast<std::size_t>(yy) * f.width + static_cast<std::size_t>(xx)) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      }
  }
};

// Glyph-like dark strokes on a light line: a pseudo-random word pattern per text line.
void text_line(Canvas& c, int x, int y, int w, std::uint32_t seed) {
  int pos = x;
  while (pos < x + w - 8) {
    // Unsigned overflow wraps, which this generator relies on; its higher bits are used because
    // the low ones repeat after a short period.
    seed = seed * 1103515245u + 12345u;
    const int word = 3 + static_cast<int>((seed >> 16) % 9);
    for (int k = 0; k < word && pos < x + w - 8; ++k, pos += 7) {
      seed = seed * 1103515245u + 12345u;
      // Heights run from 7 to 10, and every stroke ends on the same baseline at y + 11.
      const int glyph_h = 7 + static_cast<int>((seed >> 20) % 4);
      c.rect(pos, y + 11 - glyph_h, 1 + static_cast<int>((seed >> 24) % 3), glyph_h, 25, 25, 30);
      c.rect(pos + 3, y + 4, 2, 7, 40, 40, 45);
    }
    pos += 6;
  }
}

}  // namespace

orvanel_core::capture::CapturedFrame desktop_picture(std::uint32_t width, std::uint32_t height, std::uint32_t step) {
  orvanel_core::capture::CapturedFrame f;
  f.width = width;
  f.height = height;
  f.rgba.resize(std::size_t{width} * height * 4);
  Canvas c{f};
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  c.rect(0, 0, w, h, 58, 110, 165);    // background
  c.rect(0, 0, w, 28, 32, 32, 36);      // top panel
  for (int i = 0; i < 8; ++i) c.rect(16, 60 + i * 80, 48, 48, static_cast<std::uint8_t>(60 + i * 20), 140, 90);
  // The editor window with scrolling text.
  const int ex = w / 10, ey = h / 8, ew = w / 2, eh = h * 3 / 4;
  c.rect(ex, ey, ew, eh, 250, 250, 250);
  c.rect(ex, ey, ew, 24, 70, 70, 80);
  const int scroll = static_cast<int>(step) * 3;
  for (int line = -1; line < eh / 16; ++line) {
    const int y = ey + 30 + line * 16 - scroll % 16;
    if (y < ey + 26 || y > ey + eh - 16) continue;
    text_line(c, ex + 10, y, ew - 20, static_cast<std::uint32_t>(line + scroll / 16) * 2654435761u);
  }
  // A window being dragged across.
  const int mx = (static_cast<int>(step) * 12) % std::max(1, w - w / 4), my = h / 3;
  c.rect(mx, my, w / 4, h / 4, 236, 236, 228);
  c.rect(mx, my, w / 4, 22, 90, 60, 120);
  // These seeds leave out the step, so the text travels with the window unchanged.
  for (int line = 0; line < (h / 4 - 30) / 16; ++line) text_line(c, mx + 8, my + 28 + line * 16, w / 4 - 16, 77u + static_cast<std::uint32_t>(line));
  return f;
}

}  // namespace orvanel_bench
