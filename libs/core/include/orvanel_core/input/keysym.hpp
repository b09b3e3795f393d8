#pragma once
// Characters to X keysyms and keysym names. libxdo types keys given by keysym name only, so a
// character goes through its keysym (the standard Unicode-to-keysym mapping) to its name.

#include <cstdint>
#include <optional>
#include <string>

namespace orvanel_core::input {

// The keysym of a character: Latin-1 as itself, the control characters of the special keys as
// 0xff00 + code (delete as 0xffff), a legacy keysym where one exists, else 0x01000000 + code.
// Surrogates, non-characters and values beyond U+10FFFF have none.
std::optional<std::uint32_t> character_keysym(char32_t ch);

// The keysym name of a character ("plus", "space", "eacute", "EuroSign", "U0001F600"), or none.
std::optional<std::string> character_keysym_name(char32_t ch);

}  // namespace orvanel_core::input
