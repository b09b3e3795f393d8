#pragma once
// Device addresses: nine ASCII digits, shown as "123 456 789".
//
// Usage:
//   auto id = orvanel_protocol::id::normalize_device_id(" 123-456-789 ");  // Ok "123456789"
//   if (!id) show(id.error());                                             // "Address must be 9 digits"
//   std::string shown = orvanel_protocol::id::format_device_id("123456789");   // "123 456 789"

#include <string>
#include <string_view>

#include "orvanel_protocol/result.hpp"

namespace orvanel_protocol::id {

inline constexpr std::string_view kBadAddress = "Address must be 9 digits";

// Keeps only the ASCII digits 0-9 (digits of other scripts are dropped too); exactly nine give
// the address, any other count the error kBadAddress.
orvanel::Result<std::string> normalize_device_id(std::string_view input);

// A nine-byte text as three groups of three bytes separated by spaces, when neither cut falls
// inside a multi-byte character; any other text unchanged. The digits are not checked.
std::string format_device_id(std::string_view id);

}  // namespace orvanel_protocol::id
