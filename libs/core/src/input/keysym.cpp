#include "orvanel_core/input/keysym.hpp"

#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

namespace orvanel_core::input {

std::optional<std::uint32_t> character_keysym(char32_t ch) {
  // Older xkbcommon releases give surrogates a Unicode keysym; they are not characters.
  if (ch > 0x10ffff || (ch >= 0xd800 && ch <= 0xdfff)) return std::nullopt;
  const xkb_keysym_t sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(ch));
  if (sym == XKB_KEY_NoSymbol) return std::nullopt;
  return sym;
}

std::optional<std::string> character_keysym_name(char32_t ch) {
  const auto sym = character_keysym(ch);
  if (!sym) return std::nullopt;
  // XKeysymToString needs no display; it names unnamed Unicode keysyms "U<hex>".
  const char* name = XKeysymToString(static_cast<KeySym>(*sym));
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace orvanel_core::input
