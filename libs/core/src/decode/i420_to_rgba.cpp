#include "orvanel_core/decode/i420_to_rgba.hpp"

#include <bit>
#include <cstring>

namespace orvanel_core::decode {
namespace {

constexpr std::uint32_t kChunk = 256;  // pixels per pass, an even number

// Limited-range BT.601: luma gain 255/219, chroma gains from 255/224.
constexpr float kY = 1.164383f;
constexpr float kRv = 1.596027f;
constexpr float kGu = 0.391762f;
constexpr float kGv = 0.812968f;
constexpr float kBu = 2.017232f;

// Rounds to the nearest level (the +0.5 is folded into the luma term), clamped to 0..255.
inline std::uint32_t clamp_to_int(float v) {
  v = v < 0.0f ? 0.0f : v;
  v = v > 255.0f ? 255.0f : v;
  return static_cast<std::uint32_t>(static_cast<int>(v));
}

// One row, in chunks. First the chroma terms of the chunk, each product formed once per chroma
// sample and repeated for its two pixels; then the pixels over contiguous arrays, packed as
// words. The same float operations as the per-pixel equations, so the same result; the shape is
// one the compiler vectorises (this file is built with -O3).
void row(const std::uint8_t* __restrict ys, const std::uint8_t* __restrict us, const std::uint8_t* __restrict vs,
         std::uint8_t* __restrict out, std::uint32_t width) {
  alignas(32) float rv[kChunk], gu[kChunk], gv[kChunk], bu[kChunk];
  constexpr bool little = std::endian::native == std::endian::little;
  constexpr unsigned sr = little ? 0 : 24, sg = little ? 8 : 16, sb = little ? 16 : 8, sa = little ? 24 : 0;
  for (std::uint32_t start = 0; start < width; start += kChunk) {
    const std::uint32_t n = width - start < kChunk ? width - start : kChunk;
    const std::uint32_t c0 = start / 2;
    for (std::uint32_t k = 0; k < (n + 1) / 2; ++k) {
      const float u = static_cast<float>(us[c0 + k]) - 128.0f;
      const float v = static_cast<float>(vs[c0 + k]) - 128.0f;
      rv[2 * k] = rv[2 * k + 1] = kRv * v;
      gu[2 * k] = gu[2 * k + 1] = kGu * u;
      gv[2 * k] = gv[2 * k + 1] = kGv * v;
      bu[2 * k] = bu[2 * k + 1] = kBu * u;
    }
    const std::uint8_t* y = ys + start;
    std::uint8_t* o = out + 4 * std::size_t{start};
    for (std::uint32_t k = 0; k < n; ++k) {
      const float l = kY * (static_cast<float>(y[k]) - 16.0f) + 0.5f;
      const std::uint32_t px = (clamp_to_int(l + rv[k]) << sr) | (clamp_to_int(l - gu[k] - gv[k]) << sg) |
                               (clamp_to_int(l + bu[k]) << sb) | (0xFFu << sa);
      std::memcpy(o + 4 * std::size_t{k}, &px, 4);
    }
  }
}

}  // namespace

void i420_to_rgba(const I420View& in, std::uint8_t* rgba) {
  const std::size_t out_stride = std::size_t{in.width} * 4;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::size_t c = std::size_t{y / 2} * in.uv_stride;
    row(in.y + std::size_t{y} * in.y_stride, in.u + c, in.v + c, rgba + y * out_stride, in.width);
  }
}

}  // namespace orvanel_core::decode
