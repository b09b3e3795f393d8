// The warm decoder: one that has already decoded a picture, made off the loop before a first
// session. It needs the encoder to make that picture, which the decoder itself does not.

#include "orvanel_core/capture/i420_picture.hpp"
#include "orvanel_core/decode/h264_decoder.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"

namespace orvanel_core::decode {

orvanel::Result<H264Decoder> H264Decoder::create_warm(std::uint32_t width, std::uint32_t height) {
  auto decoder = create();
  if (!decoder) return decoder;
  auto encoder = encode::H264VideoEncoder::create({});
  if (!encoder) return orvanel::make_error("H.264 decoder warm-up", encoder.error());
  capture::I420Picture plain;
  plain.width = width;
  plain.height = height;
  plain.data.assign(plain.y_size() + 2 * plain.uv_size(), 128);
  auto unit = (*encoder)->encode(plain);
  if (!unit) return orvanel::make_error("H.264 decoder warm-up", unit.error());
  if (const auto* h264 = unit->h264()) {
    auto picture = decoder->decode_to_jpeg(h264->data);
    if (!picture) return orvanel::make_error("H.264 decoder warm-up", picture.error());
  }
  decoder->restart();
  return decoder;
}

}  // namespace orvanel_core::decode
