#pragma once
// One captured picture of a display, after scaling and the even crop.

#include <cstdint>
#include <vector>

namespace orvanel_core::capture {

struct CapturedFrame {
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom, R G B A
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace orvanel_core::capture
