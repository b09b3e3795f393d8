#pragma once
// One monitor as the X server describes it; each property may be unreadable on its own.

#include <cstdint>
#include <optional>
#include <string>

namespace orvanel_core::capture::detail {

struct Monitor {
  std::optional<std::string> name;
  std::optional<bool> primary;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
};

}  // namespace orvanel_core::capture::detail
