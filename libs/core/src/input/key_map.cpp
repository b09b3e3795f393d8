/*
 * Resolves a key event, given as a code and a key text, to either a named key or one character,
 * and separately gives named keys their X keysym names. map_key tries the code table first and
 * decodes the text as UTF-8 only when no row matches. keysym_name takes the named half of that
 * result; characters do not pass through it. Nothing here holds state, so the calls have no
 * required order.
 */
#include "orvanel_core/input/key_map.hpp"

#include <array>
#include <utility>

#include "utf8.hpp"

namespace orvanel_core::input {
namespace {

struct CodeRow {
  std::string_view code;
  NamedKey key;
};

// Left and right modifiers share one target, as do the Meta and OS spellings, so the side is lost
// from here on. The size must equal the number of rows: a spare row would have an empty code and
// match an empty `code`.
constexpr std::array<CodeRow, 38> kCodeTable{{
    {"F1", NamedKey::F1},
    {"F2", NamedKey::F2},
    {"F3", NamedKey::F3},
    {"F4", NamedKey::F4},
    {"F5", NamedKey::F5},
    {"F6", NamedKey::F6},
    {"F7", NamedKey::F7},
    {"F8", NamedKey::F8},
    {"F9", NamedKey::F9},
    {"F10", NamedKey::F10},
    {"F11", NamedKey::F11},
    {"F12", NamedKey::F12},
    {"Tab", NamedKey::Tab},
    {"End", NamedKey::End},
    {"Home", NamedKey::Home},
    {"Enter", NamedKey::Return},
    {"NumpadEnter", NamedKey::Return},
    {"Space", NamedKey::Space},
    {"Escape", NamedKey::Escape},
    {"Delete", NamedKey::Delete},
    {"PageUp", NamedKey::PageUp},
    {"PageDown", NamedKey::PageDown},
    {"Backspace", NamedKey::BackSpace},
    {"CapsLock", NamedKey::CapsLock},
    {"ArrowUp", NamedKey::Up},
    {"ArrowDown", NamedKey::Down},
    {"ArrowLeft", NamedKey::Left},
    {"ArrowRight", NamedKey::Right},
    {"AltLeft", NamedKey::Alt},
    {"AltRight", NamedKey::Alt},
    {"ShiftLeft", NamedKey::Shift},
    {"ShiftRight", NamedKey::Shift},
    {"ControlLeft", NamedKey::Control},
    {"ControlRight", NamedKey::Control},
    {"MetaLeft", NamedKey::Meta},
    {"MetaRight", NamedKey::Meta},
    {"OSLeft", NamedKey::Meta},
    {"OSRight", NamedKey::Meta},
}};

// `text` as one character, when it is exactly one well-formed UTF-8 sequence.
std::optional<char32_t> single_character(std::string_view text) {
  // The decoder reads the first byte unconditionally, so empty text has to leave here.
  if (text.empty()) return std::nullopt;
  char32_t cp = 0;
  // For "ab" the decoder consumes 1 of 2 bytes, and for malformed text it returns 0; neither
  // equals the size.
  if (detail::decode_utf8_at(text, 0, cp) != text.size()) return std::nullopt;
  return cp;
}

}  // namespace

std::optional<KeyTarget> map_key(std::string_view code, std::string_view key) {
  for (const auto& row : kCodeTable) {
    if (row.code == code) return KeyTarget{row.key};
  }
  // Texts such as "Dead" stop here as well, since they are longer than one character.
  if (auto ch = single_character(key)) return KeyTarget{*ch};
  return std::nullopt;
}

// The table has merged both sides of a modifier, so each one gets its left-hand name.
std::string_view keysym_name(NamedKey key) {
  switch (key) {
    case NamedKey::Alt: return "Alt_L";
    case NamedKey::Control: return "Control_L";
    case NamedKey::Meta: return "Super_L";
    case NamedKey::Shift: return "Shift_L";
    case NamedKey::Return: return "Return";
    case NamedKey::Space: return "space";
    case NamedKey::Escape: return "Escape";
    case NamedKey::Delete: return "Delete";
    case NamedKey::BackSpace: return "BackSpace";
    case NamedKey::Tab: return "Tab";
    case NamedKey::Home: return "Home";
    case NamedKey::End: return "End";
    case NamedKey::PageUp: return "Page_Up";
    case NamedKey::PageDown: return "Page_Down";
    case NamedKey::CapsLock: return "Caps_Lock";
    case NamedKey::Up: return "Up";
    case NamedKey::Down: return "Down";
    case NamedKey::Left: return "Left";
    case NamedKey::Right: return "Right";
    case NamedKey::F1: return "F1";
    case NamedKey::F2: return "F2";
    case NamedKey::F3: return "F3";
    case NamedKey::F4: return "F4";
    case NamedKey::F5: return "F5";
    case NamedKey::F6: return "F6";
    case NamedKey::F7: return "F7";
    case NamedKey::F8: return "F8";
    case NamedKey::F9: return "F9";
    case NamedKey::F10: return "F10";
    case NamedKey::F11: return "F11";
    case NamedKey::F12: return "F12";
  }
  return {};
}

}  // namespace orvanel_core::input
