#pragma once
// What an H.264 sequence parameter set says of its pictures' colours: the range and matrix of
// its VUI's video signal type. A stream that says nothing is read as limited-range BT.601 (what
// our host sends); a matrix other than BT.709 is read as BT.601.

#include <cstdint>
#include <optional>
#include <span>

#include "orvanel_core/capture/i420_picture.hpp"

namespace orvanel_core::decode::detail {

struct SpsColour {
  bool full_range = false;
  capture::YuvMatrix matrix = capture::YuvMatrix::Bt601;
};

// `nal`: one SPS NAL unit without its start code, header byte first. None for a unit that is
// no SPS or ends before its VUI's video signal type (a damaged one).
std::optional<SpsColour> sps_colour(std::span<const std::uint8_t> nal);

}  // namespace orvanel_core::decode::detail
