#pragma once
// The decoding steps of H264Decoder over any ISVCDecoder instance (a real one, or a scripted one
// in tests that need the decoder's buffering behaviour).

#include "orvanel_core/decode/h264_decoder.hpp"
#include "sps_colour.hpp"

#include <wels/codec_api.h>

namespace orvanel_core::decode::detail {

// Applies the decoder settings to a created instance: zero-filled parameters for Initialize,
// then trace level 0, thread count 0 and error concealment 0. Returns the first failure.
orvanel::Status configure(ISVCDecoder& dec);

// The kinds of NAL unit in an Annex-B unit: parameter sets, an IDR slice, any slice.
struct NalKinds {
  bool sps = false;
  bool pps = false;
  bool idr = false;
  bool slice = false;
};
NalKinds nal_kinds(std::span<const std::uint8_t> unit);

// Decodes one unit: the picture ready at once, else one buffered frame flushed, else none. The
// picture's colours are read as `colour` says.
orvanel::Result<std::optional<DecodedPicture>> decode_unit(ISVCDecoder& dec, std::span<const std::uint8_t> unit,
                                                           SpsColour colour = {});

// The colours the last SPS in `unit` gives, or none when it holds no readable SPS.
std::optional<SpsColour> last_sps_colour(std::span<const std::uint8_t> unit);

}  // namespace orvanel_core::decode::detail
