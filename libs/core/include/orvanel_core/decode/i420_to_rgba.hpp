#pragma once
// Planar 4:2:0 to RGBA with the limited-range BT.601 equations that match the host's encoder
// (Y 16..235, chroma 16..240 around 128): Y 16 is black 0, Y 235 is white 255. 32-bit floating
// point, rounded to the nearest level; pixel (x, y) takes its chroma from sample (x/2, y/2).

#include "orvanel_core/capture/i420_picture.hpp"

#include <cstdint>

namespace orvanel_core::decode {

using capture::I420View;

// Writes width × height × 4 bytes to `rgba`.
void i420_to_rgba(const I420View& in, std::uint8_t* rgba);

}  // namespace orvanel_core::decode
