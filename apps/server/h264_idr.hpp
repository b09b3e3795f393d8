#pragma once
// Whether an H.264 access unit (Annex-B byte stream) can be decoded on its own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvanel_server {

// True when the first slice of the access unit is an IDR slice (NAL unit type 5). Start codes
// are looked for from one zero byte to the next (memchr), so a unit with few zeros costs little
// more than reading it once.
inline bool starts_with_idr(std::span<const std::uint8_t> au) {
  if (au.size() < 4) return false;
  const std::uint8_t* p = au.data();
  const std::uint8_t* const last = au.data() + au.size() - 4;  // where the last start code may begin
  while (p <= last) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, 0, static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) return false;
    if (p[1] != 0 || p[2] != 1) {
      ++p;
      continue;
    }
    const unsigned type = p[3] & 0x1fU;
    if (type == 5) return true;
    if (type >= 1 && type <= 4) return false;  // a slice of a picture that needs others
    p += 3;
  }
  return false;
}

}  // namespace orvanel_server
