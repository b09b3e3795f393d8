#pragma once
// RGBA to planar I420 for the H.264 encoder: limited-range integer BT.601, chroma taken from the
// top-left pixel of each 2 × 2 block.

#include "orvanel_core/capture/i420_picture.hpp"

#include <cstdint>

namespace orvanel_core::encode {

using capture::I420Picture;

// Converts width × height RGBA pixels (the caller guarantees width × height × 4 bytes) into
// `out`, reusing its buffer.
void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, I420Picture& out);

}  // namespace orvanel_core::encode
