/*
 * Checks text for well-formed UTF-8 or repairs it by putting U+FFFD in place of each bad part.
 * Both functions walk the bytes through sequence_at, which gives either the length of a good
 * sequence or how many bytes to replace.
 */
#include "orvanel_protocol/json/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace orvanel_protocol::json {
namespace {

// Length of the valid sequence at `i`, or 0 with `*bad` set to the length of the maximal
// invalid subpart to replace (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t* bad) noexcept {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // Lead bytes C0 and C1 are left out because they could encode just values that fit in one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The narrower second byte shuts out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    // A byte that breaks the sequence is not counted as bad, so it is examined again as a possible
    // start: E2 82 41 gives one replacement and then the letter A.
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    const std::size_t n = sequence_at(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, &bad);
    if (n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

}  // namespace orvanel_protocol::json
