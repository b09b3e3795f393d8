#pragma once
// A decoded limited-range I420 picture straight to a JPEG file (4:2:0), without an RGB step:
// the planes are stretched to JPEG's full range (luma 16..235 to 0..255, chroma 16..240 to
// 0..255 around 128) and compressed as they are. A JPEG viewer then shows the colours that
// i420_to_rgba gives.

#include "orvanel_core/decode/i420_to_rgba.hpp"
#include "orvanel_protocol/result.hpp"

#include <cstdint>
#include <vector>

namespace orvanel_core::decode {

// Errors: "jpeg encode: ..." (empty or oversized picture, encoder failure).
orvanel::Result<std::vector<std::uint8_t>> i420_to_jpeg(const I420View& in, std::uint8_t quality);

}  // namespace orvanel_core::decode
