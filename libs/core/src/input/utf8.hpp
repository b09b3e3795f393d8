#pragma once
// Strict UTF-8 decoding and the Latin-1 conversions of the clipboard's STRING target.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel_core::input::detail {

// Length of the well-formed UTF-8 sequence that starts at `s[i]` (i < s.size()), with its code
// point in `cp`; 0 when malformed (overlong, surrogate, beyond U+10FFFF, cut short).
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// ISO 8859-1 text to UTF-8.
std::string latin1_to_utf8(std::string_view latin1);

// UTF-8 text to ISO 8859-1; characters beyond U+00FF and malformed bytes become '?'.
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace orvanel_core::input::detail
