#pragma once
// Test helpers: synthetic pictures and the NAL units of an Annex-B unit.

#include "orvanel_core/capture/captured_frame.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace orvanel_test {

// A desktop-like picture: a grey panel, coloured blocks and a moving bright bar (`phase`).
inline orvanel_core::capture::CapturedFrame synthetic_frame(std::uint32_t w, std::uint32_t h, std::uint32_t phase = 0) {
  orvanel_core::capture::CapturedFrame f;
  f.width = w;
  f.height = h;
  f.rgba.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &f.rgba[(std::size_t{y} * w + x) * 4];
      const bool bar = ((x + phase * 4) / 16) % 8 == 0;
      p[0] = static_cast<std::uint8_t>(bar ? 250 : (x * 255) / (w ? w : 1));
      p[1] = static_cast<std::uint8_t>(bar ? 250 : (y * 255) / (h ? h : 1));
      p[2] = static_cast<std::uint8_t>(((x / 32 + y / 32) % 2) ? 180 : 60);
      p[3] = 255;
    }
  }
  return f;
}

struct Nal {
  std::size_t offset = 0;  // of the start code
  std::size_t size = 0;    // start code included
  int type = 0;
};

// Splits an Annex-B stream at its start codes (3 or 4 bytes).
inline std::vector<Nal> split_nals(std::span<const std::uint8_t> s) {
  std::vector<std::size_t> starts;
  std::vector<std::size_t> headers;
  for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      headers.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<Nal> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    out.push_back({starts[k], end - starts[k], headers[k] < s.size() ? (s[headers[k]] & 0x1F) : -1});
  }
  return out;
}

inline bool has_nal(std::span<const std::uint8_t> s, int type) {
  for (const Nal& n : split_nals(s))
    if (n.type == type) return true;
  return false;
}

}  // namespace orvanel_test
