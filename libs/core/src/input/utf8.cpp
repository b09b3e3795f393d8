/*
 * Decodes UTF-8 one sequence at a time and builds validation and the Latin-1 conversions on that.
 * The decoder reports a length, which callers add to their index; 0 means malformed, and each
 * caller decides what to do then.
 */
#include "utf8.hpp"

namespace orvanel_core::input::detail {

// Length of the UTF-8 sequence at `s[i]` and its code point, or 0 when malformed.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // 0xc0 and 0xc1 could only begin overlong forms, so two-byte leads start at 0xc2.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    cp = b0 & 0x1fU;
    min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    cp = b0 & 0x0fU;
    min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07U;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0U) != 0x80) return 0;
    // For c3 a9, 0x03 shifted by six plus 0x29 gives 0xe9.
    cp = (cp << 6) | (b & 0x3fU);
  }
  // The lead byte alone does not rule out every overlong form: e0 80 80 decodes to 0, below 0x800.
  // `cp` has been overwritten even when this returns 0.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}


bool is_valid_utf8(std::string_view bytes) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = decode_utf8_at(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char ch : latin1) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // 0xe9 becomes c3 a9; the lead is c2 or c3.
      out.push_back(static_cast<char>(0xc0U | (b >> 6)));
      out.push_back(static_cast<char>(0x80U | (b & 0x3fU)));
    }
  }
  return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  char32_t cp = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = decode_utf8_at(utf8, i, cp);
    if (len == 0) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.push_back(cp <= 0xff ? static_cast<char>(cp) : '?');
    i += len;
  }
  return out;
}

}  // namespace orvanel_core::input::detail
