/*
 * Turns a raw host name into a short label for display. The bytes are capped, repaired as UTF-8,
 * decoded to code points, filtered against two range tables and encoded again. Working on code
 * points lets the length limit fall between characters, never inside one. A name with nothing left
 * becomes kUnnamedHost.
 */
#include "orvanel_protocol/id/host_name.hpp"

#include <cstdint>
#include <vector>

#include "orvanel_protocol/json/utf8.hpp"

namespace orvanel_protocol::id {
namespace {

struct Range {
  char32_t first, last;
};

// Unicode's White_Space property.
constexpr Range kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
    {0x205F, 0x205F}, {0x3000, 0x3000},
};

// General categories Cc and Cf (Zl and Zp are U+2028 and U+2029, white space above).
constexpr Range kRemoved[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

template <std::size_t N>
bool in(const Range (&table)[N], char32_t c) {
  for (const auto& r : table) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// Decodes valid UTF-8 (the caller repaired it).
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    // The lead byte alone gives the length: 0xE2 is below 0xF0, so 3 bytes. This holds only for
    // repaired text, as a stray continuation byte would pass for a 2-byte lead.
    std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (i + n > s.size()) break;
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// U+2026 takes the third branch: 0xE0 | 2, 0x80 | 0 and 0x80 | 0x26 give E2 80 A6.
void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string clean_host_name(std::string_view raw) {
  // A name longer than this cannot survive the cut anyway; bound the work on hostile input.
  constexpr std::size_t kMaxInputBytes = 64 * 1024;
  if (raw.size() > kMaxInputBytes) raw = raw.substr(0, kMaxInputBytes);
  // Repair follows the cut because the cut may split a multi-byte character, and decode needs
  // whole sequences.
  const std::string repaired = json::repair_utf8(raw);

  std::vector<char32_t> kept;
  bool pending_space = false;
  for (const char32_t c : decode(repaired)) {
    // White space is tested first because tab, line feed and U+0085 are in both tables and must
    // separate words, not vanish. A run only marks a space as pending, so leading and trailing
    // runs leave nothing and an inner run gives one space.
    if (in(kWhiteSpace, c)) {
      pending_space = !kept.empty();
      continue;
    }
    if (in(kRemoved, c)) continue;
    if (pending_space) kept.push_back(U' ');
    pending_space = false;
    kept.push_back(c);
    if (kept.size() > kMaxHostNameChars) break;  // enough to know it must be cut
  }

  if (kept.size() > kMaxHostNameChars) {
    // One place is kept for the ellipsis, so a cut name has at most kMaxHostNameChars code points.
    kept.resize(kMaxHostNameChars - 1);
    while (!kept.empty() && kept.back() == U' ') kept.pop_back();
    kept.push_back(U'\u2026');
  }
  if (kept.empty()) return std::string(kUnnamedHost);
  std::string out;
  out.reserve(kept.size() * 2);
  for (const char32_t c : kept) encode(c, out);
  return out;
}

}  // namespace orvanel_protocol::id
