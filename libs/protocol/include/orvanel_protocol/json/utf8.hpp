#pragma once
// UTF-8 checks and repair.
//
// Usage:
//   if (!orvanel_protocol::json::is_valid_utf8(name)) name = orvanel_protocol::json::repair_utf8(name);
//   std::string shown = orvanel_protocol::json::repair_utf8(bytes_from_the_os);
//
// repair_utf8 replaces each maximal invalid subpart (the longest prefix of a valid sequence,
// or a single byte that starts none) with U+FFFD, the way Unicode recommends; valid input comes
// back unchanged. Surrogate code points (ED A0..BF ..) and overlong forms are invalid.

#include <string>
#include <string_view>

namespace orvanel_protocol::json {

bool is_valid_utf8(std::string_view bytes) noexcept;
std::string repair_utf8(std::string_view bytes);

}  // namespace orvanel_protocol::json
