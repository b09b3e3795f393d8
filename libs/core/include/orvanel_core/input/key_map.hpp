#pragma once
// Mapping of a browser keyboard event (its DOM `code` and `key`) onto the key that the host
// presses: a named key for the keys of the code table, else the single character that `key`
// holds.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace orvanel_core::input {

enum class NamedKey : std::uint8_t {
  Alt,
  Control,
  Meta,
  Shift,
  Return,
  Space,
  Escape,
  Delete,
  BackSpace,
  Tab,
  Home,
  End,
  PageUp,
  PageDown,
  CapsLock,
  Up,
  Down,
  Left,
  Right,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// A named key, or one Unicode character (a scalar value).
using KeyTarget = std::variant<NamedKey, char32_t>;

// `code` is looked up byte for byte in the code table; otherwise a `key` that is exactly one
// valid UTF-8 character gives that character; otherwise there is no target.
std::optional<KeyTarget> map_key(std::string_view code, std::string_view key);

// The X keysym name of a named key, as libxdo takes it ("Alt_L", "Super_L", "Page_Up", "F1").
std::string_view keysym_name(NamedKey key);

}  // namespace orvanel_core::input
