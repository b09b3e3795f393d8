#pragma once
// The display server of the user's session, decided from the environment: XDG_SESSION_TYPE
// first ("wayland" before "x11", case-insensitive), then the mere presence of DISPLAY, then of
// WAYLAND_DISPLAY. Only X11 allows hosting.
//
//   auto backend = DisplayBackend::detect();
//   if (backend != DisplayBackend::X11) show(*backend.warning());

#include <cstdint>
#include <optional>
#include <string>

namespace orvanel_core::platform {

class DisplayBackend {
 public:
  enum Value : std::uint8_t { X11, Wayland, Unknown };

  constexpr DisplayBackend(Value v) : value_(v) {}  // NOLINT(implicit): DisplayBackend b = DisplayBackend::X11
  constexpr Value value() const { return value_; }
  friend constexpr bool operator==(DisplayBackend a, DisplayBackend b) { return a.value_ == b.value_; }

  static DisplayBackend detect();
  // The user-facing warning: none for X11.
  std::optional<std::string> warning() const;

 private:
  Value value_;
};

}  // namespace orvanel_core::platform
