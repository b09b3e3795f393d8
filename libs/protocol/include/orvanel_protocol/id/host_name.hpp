#pragma once
// Host names as people are shown them: the name a computer registers under is free text from
// the network, so before it reaches a prompt, a recent card or another client it is cleaned the
// same way everywhere.
//
// Usage:
//   std::string shown = orvanel_protocol::id::clean_host_name(name_from_the_wire);
//
// Invalid UTF-8 is repaired first (U+FFFD). Characters of the Unicode categories Cc, Cf, Zl and
// Zp (controls, bidi embeddings, overrides and isolates, zero-width characters) are removed,
// except that white-space controls (tab, line feed, ...) and the line and paragraph separators
// count as white space; every run of white space becomes one space and both ends are trimmed.
// A result longer than kMaxHostNameChars code points is cut to kMaxHostNameChars - 1 of them and
// "…", and an empty result becomes kUnnamedHost.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel_protocol::id {

inline constexpr std::size_t kMaxHostNameChars = 64;
inline constexpr std::string_view kUnnamedHost = "Remote computer";

std::string clean_host_name(std::string_view raw);

}  // namespace orvanel_protocol::id
