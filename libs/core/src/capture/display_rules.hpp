#pragma once
// The rules that turn a monitor list into displays and pick sizes, apart from the X server.

#include "monitor.hpp"
#include "orvanel_protocol/messages/session_meta.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanel_core::capture::detail {

// The shown name: the monitor's own when it holds a character that is not white space (kept as
// read, invalid UTF-8 repaired), else "Screen " + (position + 1).
std::string display_name(const Monitor& m, std::size_t position);

std::vector<orvanel_protocol::messages::DisplayInfo> make_display_list(const std::vector<Monitor>& monitors);

// Position of the first monitor that reads as primary; 0 when none does.
std::size_t first_primary(const std::vector<Monitor>& monitors);

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The height of a picture of width × height scaled to max_width wide (only called when width >
// max_width): the ratio in 32-bit float first, then the product, truncated, at least 2.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t max_width);

// The size after scaling (when wider than max_width) and the even crop.
Size output_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width);

// The even crop alone: an odd side loses its last column or row when both sides are at least 2.
Size even_crop(Size s);

}  // namespace orvanel_core::capture::detail
