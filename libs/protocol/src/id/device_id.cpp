#include "orvanel_protocol/id/device_id.hpp"

namespace orvanel_protocol::id {

orvanel::Result<std::string> normalize_device_id(std::string_view input) {
  // Bytes of multi-byte UTF-8 characters are all >= 0x80, so a byte-wise walk keeps exactly
  // the ASCII digits among the characters.
  std::string digits;
  for (const char c : input) {
    if (c < '0' || c > '9') continue;
    if (digits.size() == 9) return orvanel::Error{std::string(kBadAddress)};
    digits += c;
  }
  if (digits.size() != 9) return orvanel::Error{std::string(kBadAddress)};
  return digits;
}

std::string format_device_id(std::string_view id) {
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  if (id.size() != 9 || continuation(id[3]) || continuation(id[6])) return std::string(id);
  std::string out;
  out.reserve(11);
  out.append(id.substr(0, 3)).append(1, ' ').append(id.substr(3, 3)).append(1, ' ').append(id.substr(6, 3));
  return out;
}

}  // namespace orvanel_protocol::id
