#pragma once
// A synthetic desktop sequence: static panels and icons, a window that moves, and a text view
// that scrolls, rendered into RGBA pictures.

#include "orvanel_core/capture/captured_frame.hpp"

#include <cstdint>

namespace orvanel_bench {

orvanel_core::capture::CapturedFrame desktop_picture(std::uint32_t width, std::uint32_t height, std::uint32_t step);

}  // namespace orvanel_bench
