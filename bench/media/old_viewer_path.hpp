#pragma once
// The viewer's earlier I420 to RGBA step (full-range equations), for comparison in media_bench.

#include "orvanel_core/capture/i420_picture.hpp"

#include <cstdint>

namespace orvanel_bench {

void old_i420_to_rgba(const orvanel_core::capture::I420View& in, std::uint8_t* rgba);

}  // namespace orvanel_bench
