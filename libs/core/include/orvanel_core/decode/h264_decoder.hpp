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

#include "orvanel_core/capture/i420_picture.hpp"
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
  // A decoder that has already decoded one plain picture of width × height, then restarted:
  // made off the loop before a first session, so its picture memory is in use when that
  // session's stream (of the same size) comes.
  static orvanel::Result<H264Decoder> create_warm(std::uint32_t width, std::uint32_t height);
  ~H264Decoder();
  H264Decoder(H264Decoder&& other) noexcept;
  H264Decoder& operator=(H264Decoder&& other) noexcept;
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // An error, no picture (nullopt), or the picture as JPEG with its size.
  orvanel::Result<std::optional<DecodedPicture>> decode_to_jpeg(std::span<const std::uint8_t> unit);

  // For a new stream (a new session) on a decoder kept from the last one, whose memory is
  // already in use: units with pictures are refused with an error until an IDR picture comes
  // with both parameter sets given since the restart (in its unit or before); from there on
  // nothing of the old stream is referred to. A new decoder refuses the same pictures (it has
  // no parameter sets, or no picture to refer to), so the pictures shown are the same.
  void restart() {
    awaiting_stream_start_ = true;
    sps_since_restart_ = pps_since_restart_ = false;
    matrix_ = capture::YuvMatrix::Bt601;
    full_range_ = false;
  }

 private:
  explicit H264Decoder(ISVCDecoder* dec) : dec_(dec) {}
  ISVCDecoder* dec_ = nullptr;

  bool awaiting_stream_start_ = false;
  bool sps_since_restart_ = false;
  bool pps_since_restart_ = false;
  // What the last SPS said of the colours; until one says otherwise, limited-range BT.601.
  capture::YuvMatrix matrix_ = capture::YuvMatrix::Bt601;
  bool full_range_ = false;
};

}  // namespace orvanel_core::decode
