#pragma once
// Whether an H.264 access unit (Annex-B byte stream) can be decoded on its own.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvanel_server {

// True when the first slice of the access unit is an IDR slice (NAL unit type 5).
inline bool starts_with_idr(std::span<const std::uint8_t> au) {
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] != 0 || au[i + 1] != 0 || au[i + 2] != 1) continue;
    const unsigned type = au[i + 3] & 0x1fU;
    if (type == 5) return true;
    if (type >= 1 && type <= 4) return false;  // a slice of a picture that needs others
    i += 2;
  }
  return false;
}

}  // namespace orvanel_server
