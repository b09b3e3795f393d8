#include "orvanel_core/encode/jpeg_encoder.hpp"

#include "jpeg_compressor.hpp"

namespace orvanel_core::encode {
namespace {

using detail::jpeg_error;

// (y - 16) × 255/219 and (c - 128) × 255/224 + 128 in 8-bit fixed point (298/256 and 291/256),
// rounded and clamped to 0..255. The factors are split as 256 + 42 and 256 + 35 so that every
// step fits 16-bit lanes: x × 298 / 256 is x + x × 42 / 256 exactly, as x × 256 has no
// fraction. Built for AVX2 as well where the processor has it (this file is built with -O3).
__attribute__((target_clones("avx2", "default"))) void stretch_luma(const std::uint8_t* __restrict src,
                                                                    std::uint8_t* __restrict dst, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint16_t x = src[i] > 16 ? static_cast<std::uint16_t>(src[i] - 16) : 0;  // below 16 gives 0
    const std::uint16_t v = static_cast<std::uint16_t>(x + static_cast<std::uint16_t>((x * 42 + 128) >> 8));
    dst[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
}
__attribute__((target_clones("avx2", "default"))) void stretch_chroma(const std::uint8_t* __restrict src,
                                                                      std::uint8_t* __restrict dst, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::int16_t d = static_cast<std::int16_t>(src[i] - 128);
    const std::int16_t v = static_cast<std::int16_t>(d + static_cast<std::int16_t>((d * 35 + 128) >> 8) + 128);
    dst[i] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// From the picture's own luma and chroma to JPEG's (full-range BT.601), for a picture that is
// not limited-range BT.601: with u, v the source's chroma as offsets from 128 (stretched to
// full range first when limited), y' = y + ly_u·u + ly_v·v, u' = uu·u + uv·v, v' = vu·u + vv·v.
// Grey stays grey under any of these matrices, so chroma never feeds from luma. Luma takes the
// chroma sample of its 2×2 block, as the JPEG decoder will.
struct Reencode {
  float luma_gain, luma_offset, chroma_gain;
  float ly_u, ly_v, uu, uv, vu, vv;
};

Reencode reencode_for(const capture::I420View& in) {
  Reencode r{};
  r.luma_gain = in.full_range ? 1.0f : 255.0f / 219.0f;
  r.luma_offset = in.full_range ? 0.0f : 16.0f;
  r.chroma_gain = in.full_range ? 1.0f : 255.0f / 224.0f;
  if (in.matrix == capture::YuvMatrix::Bt601) {
    r.uu = r.vv = 1.0f;
    return r;
  }
  // RGB from BT.709 (kr 0.2126, kb 0.0722), then BT.601 (kr 0.299, kb 0.114) from that RGB, in
  // units where u and v span ±127.5 like y spans 0..255.
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double r_v = 2 * (1 - kr), b_u = 2 * (1 - kb);
  const double g_u = -2 * kb * (1 - kb) / kg, g_v = -2 * kr * (1 - kr) / kg;
  const double kr6 = 0.299, kb6 = 0.114, kg6 = 1 - kr6 - kb6;
  // y' = kr6·R + kg6·G + kb6·B with R = y + r_v·v, G = y + g_u·u + g_v·v, B = y + b_u·u.
  const double y_u = kg6 * g_u + kb6 * b_u;
  const double y_v = kr6 * r_v + kg6 * g_v;
  // u' = (B − y') / (2 (1 − kb6)), v' = (R − y') / (2 (1 − kr6)).
  r.ly_u = static_cast<float>(y_u);
  r.ly_v = static_cast<float>(y_v);
  r.uu = static_cast<float>((b_u - y_u) / (2 * (1 - kb6)));
  r.uv = static_cast<float>((-y_v) / (2 * (1 - kb6)));
  r.vu = static_cast<float>((-y_u) / (2 * (1 - kr6)));
  r.vv = static_cast<float>((r_v - y_v) / (2 * (1 - kr6)));
  return r;
}

std::uint8_t to_level(float v) {
  v += 0.5f;
  return static_cast<std::uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
}

void reencode(const capture::I420View& in, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::uint32_t cw,
              std::uint32_t ch) {
  const Reencode r = reencode_for(in);
  for (std::uint32_t row = 0; row < in.height; ++row) {
    const std::uint8_t* ys = in.y + row * in.y_stride;
    const std::uint8_t* us = in.u + (row / 2) * in.uv_stride;
    const std::uint8_t* vs = in.v + (row / 2) * in.uv_stride;
    std::uint8_t* out = y + std::size_t{row} * in.width;
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const float cu = (static_cast<float>(us[x / 2]) - 128.0f) * r.chroma_gain;
      const float cv = (static_cast<float>(vs[x / 2]) - 128.0f) * r.chroma_gain;
      const float l = (static_cast<float>(ys[x]) - r.luma_offset) * r.luma_gain;
      out[x] = to_level(l + r.ly_u * cu + r.ly_v * cv);
    }
  }
  for (std::uint32_t row = 0; row < ch; ++row) {
    const std::uint8_t* us = in.u + row * in.uv_stride;
    const std::uint8_t* vs = in.v + row * in.uv_stride;
    for (std::uint32_t x = 0; x < cw; ++x) {
      const float cu = (static_cast<float>(us[x]) - 128.0f) * r.chroma_gain;
      const float cv = (static_cast<float>(vs[x]) - 128.0f) * r.chroma_gain;
      u[std::size_t{row} * cw + x] = to_level(r.uu * cu + r.uv * cv + 128.0f);
      v[std::size_t{row} * cw + x] = to_level(r.vu * cu + r.vv * cv + 128.0f);
    }
  }
}

}  // namespace

orvanel::Result<std::vector<std::uint8_t>> i420_to_jpeg(const capture::I420View& in, std::uint8_t quality) {
  if (in.width == 0 || in.height == 0 || !in.y || !in.u || !in.v) return jpeg_error("empty picture");
  if (in.width > 65535 || in.height > 65535) return jpeg_error("picture larger than 65535 pixels");
  const std::uint32_t cw = (in.width + 1) / 2;
  const std::uint32_t ch = (in.height + 1) / 2;
  if (in.y_stride < in.width || in.uv_stride < cw) return jpeg_error("bad plane strides");

  auto c = detail::JpegCompressor::for_picture(in.width, in.height);
  if (!c) return std::move(c).take_error();

  const std::size_t y_size = std::size_t{in.width} * in.height;
  const std::size_t c_size = std::size_t{cw} * ch;
  std::vector<std::uint8_t>& planes = (*c)->scratch();
  planes.resize(y_size + 2 * c_size);
  std::uint8_t* y = planes.data();
  std::uint8_t* u = y + y_size;
  std::uint8_t* v = u + c_size;
  if (in.matrix == capture::YuvMatrix::Bt601 && !in.full_range) {
    // Our own stream: the fast path.
    for (std::uint32_t row = 0; row < in.height; ++row) {
      stretch_luma(in.y + row * in.y_stride, y + std::size_t{row} * in.width, in.width);
    }
    for (std::uint32_t row = 0; row < ch; ++row) {
      stretch_chroma(in.u + row * in.uv_stride, u + std::size_t{row} * cw, cw);
      stretch_chroma(in.v + row * in.uv_stride, v + std::size_t{row} * cw, cw);
    }
  } else {
    reencode(in, y, u, v, cw, ch);
  }

  const unsigned char* stretched[3] = {y, u, v};
  const int strides[3] = {static_cast<int>(in.width), static_cast<int>(cw), static_cast<int>(cw)};
  return (*c)->compress([&](tjhandle h, unsigned char** out, unsigned long* size) {
    return tjCompressFromYUVPlanes(h, stretched, static_cast<int>(in.width), strides, static_cast<int>(in.height),
                                   TJSAMP_420, out, size, quality, TJFLAG_NOREALLOC);
  });
}

}  // namespace orvanel_core::encode
