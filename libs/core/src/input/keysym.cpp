#include "orvanel_core/input/keysym.hpp"

#include <X11/Xlib.h>
#include <cstdio>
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
  if ((*sym & 0xff000000U) == 0x01000000U) {
    // A Unicode keysym. XKeysymToString would malloc its "U<hex>" name and never free it, one
    // leak per typed character; the same name, which XStringToKeysym reads back to the same
    // keysym, is written here instead: four hex digits within the BMP, eight beyond it.
    const std::uint32_t code = *sym & 0x00ffffffU;
    char buf[16];
    std::snprintf(buf, sizeof buf, code <= 0xffffU ? "U%04X" : "U%08X", static_cast<unsigned>(code));
    return std::string(buf);
  }
  // XKeysymToString needs no display; the names of other keysyms are static.
  const char* name = XKeysymToString(static_cast<KeySym>(*sym));
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace orvanel_core::input
