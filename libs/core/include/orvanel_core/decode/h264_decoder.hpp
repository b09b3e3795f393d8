#pragma once
// The viewer's H.264 decoder: one Annex-B unit in, at most one JPEG picture (quality 70) out,
// compressed straight from the decoded planes with the colours of i420_to_rgba.
// The decoder keeps parameter sets and reference pictures between calls, so units must be given
// in stream order. A decode error leaves it usable for the next unit.
//
//   auto dec = H264Decoder::create();            // or "H.264 decoder init: ..."
//   auto r = dec->decode_to_jpeg(unit);
//   if (!r) ...                                  // "H.264 decode: ..." (or "jpeg encode: ...")
//   else if (*r) show(r->value().jpeg, r->value().width, r->value().height);
//   else ...                                     // no picture yet (parameter sets alone)

#include "orvanel_protocol/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class ISVCDecoder;

namespace orvanel_core::decode {

struct DecodedPicture {
  std::vector<std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class H264Decoder {
 public:
  static orvanel::Result<H264Decoder> create();
  ~H264Decoder();
  H264Decoder(H264Decoder&& other) noexcept;
  H264Decoder& operator=(H264Decoder&& other) noexcept;
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // An error, no picture (nullopt), or the picture as JPEG with its size.
  orvanel::Result<std::optional<DecodedPicture>> decode_to_jpeg(std::span<const std::uint8_t> unit);

 private:
  explicit H264Decoder(ISVCDecoder* dec) : dec_(dec) {}
  ISVCDecoder* dec_ = nullptr;
};

}  // namespace orvanel_core::decode
