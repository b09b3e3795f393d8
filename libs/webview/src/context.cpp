/*
 * Parses a strict three-part version such as "1.20.3" into numbers, with nothing before, between
 * or after the parts.
 */
#include "webview/context.hpp"

#include <charconv>

namespace webview {

std::optional<Version> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    // A leading zero is refused, but a lone zero is fine: "1.02.3" fails, "0.1.0" passes.
    if (text.empty() || (text.size() > 1 && text[0] == '0' && text[1] >= '0' && text[1] <= '9')) {
      return std::nullopt;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parts[i]);
    // Catches non-digits, signs and numbers too large for 64 bits.
    if (ec != std::errc{} || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (i < 2) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace webview
