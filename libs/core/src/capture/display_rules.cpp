/*
 * Builds display entries, a primary position and output sizes from plain values. A monitor's place
 * in the vector becomes its entry's index, its fallback number and the result of first_primary, so
 * these agree only for the same order. Sizes go separately through output_size, which scales
 * pictures that are too wide and passes each result to even_crop.
 */
#include "display_rules.hpp"

#include "orvanel_protocol/json/utf8.hpp"

#include <cmath>
#include <limits>

namespace orvanel_core::capture::detail {
namespace {

// Decodes one code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte alone sets the length, so E3 80 80 is read as three bytes giving 0x3000.
  int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_visible(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!is_white_space(next_code_point(s, i))) return true;
  }
  return false;
}

}  // namespace

std::string display_name(const Monitor& m, std::size_t position) {
  if (m.name) {
    // Repair comes before the scan because next_code_point relies on valid UTF-8.
    std::string name = orvanel_protocol::json::is_valid_utf8(*m.name) ? *m.name
                                                                      : orvanel_protocol::json::repair_utf8(*m.name);
    if (has_visible(name)) return name;
  }
  return "Screen " + std::to_string(position + 1);
}

std::vector<orvanel_protocol::messages::DisplayInfo> make_display_list(const std::vector<Monitor>& monitors) {
  std::vector<orvanel_protocol::messages::DisplayInfo> out;
  out.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    orvanel_protocol::messages::DisplayInfo d;
    d.index = static_cast<std::uint32_t>(i);
    d.name = display_name(m, i);
    d.width = m.width.value_or(0);
    d.height = m.height.value_or(0);
    d.primary = m.primary.value_or(false);
    out.push_back(std::move(d));
  }
  return out;
}

std::size_t first_primary(const std::vector<Monitor>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary.value_or(false)) return i;
  }
  // An empty list also gives 0, so check for that before indexing with the result.
  return 0;
}

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t max_width) {
  const float ratio = static_cast<float>(max_width) / static_cast<float>(width);
  const float scaled = static_cast<float>(height) * ratio;
  std::uint32_t h = 0;
  // Converting a float outside the uint32_t range is undefined, so NaN, negative and huge values
  // are settled before the cast. The bound is 2^32.
  if (std::isnan(scaled) || scaled <= 0.0f) {
    h = 0;
  } else if (scaled >= 4294967296.0f) {
    h = std::numeric_limits<std::uint32_t>::max();
  } else {
    h = static_cast<std::uint32_t>(scaled);
  }
  return h < 2 ? 2 : h;
}

Size even_crop(Size s) {
  // Clearing the low bit of a side of 1 would leave 0, so such sizes pass unchanged.
  if (s.width >= 2 && s.height >= 2) {
    s.width &= ~1u;
    s.height &= ~1u;
  }
  return s;
}

Size output_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width) {
  Size s{width, height};
  if (width > max_width) s = Size{max_width, scaled_height(width, height, max_width)};
  return even_crop(s);
}

}  // namespace orvanel_core::capture::detail
