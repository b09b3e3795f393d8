#include "orvanel_core/platform/display_backend.hpp"

#include "orvanel_protocol/json/utf8.hpp"

#include <cstdlib>
#include <string_view>

namespace orvanel_core::platform {
namespace {

// Lowercasing for the two searches below. Of all characters, only ASCII capitals, U+212A KELVIN
// SIGN (to "k") and U+0130 (to "i" and a combining dot) lowercase to ASCII letters, and neither
// "k" nor "i" occurs in "wayland" or "x11"; so ASCII lowercasing of valid UTF-8 finds exactly
// what full Unicode lowercasing would.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

DisplayBackend DisplayBackend::detect() {
  std::string session;
  if (const char* v = std::getenv("XDG_SESSION_TYPE"); v && orvanel_protocol::json::is_valid_utf8(v)) {
    session = lowered(v);
  }
  if (session.find("wayland") != std::string::npos) return Wayland;
  if (session.find("x11") != std::string::npos) return X11;
  if (std::getenv("DISPLAY") != nullptr) return X11;
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) return Wayland;
  return Unknown;
}

std::optional<std::string> DisplayBackend::warning() const {
  switch (value_) {
    case Wayland:
      return std::string(
          "This Linux session is Wayland. Hosting (screen capture and input injection) requires an X11 session "
          "for this MVP. You can still view remote machines. Log in with an X11 session, or use XWayland-based "
          "environments.");
    case Unknown: return std::string("Could not detect a supported display server. Hosting may fail.");
    case X11: break;
  }
  return std::nullopt;
}

}  // namespace orvanel_core::platform
