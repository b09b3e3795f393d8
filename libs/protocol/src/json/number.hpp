#pragma once
// The value of a JSON number token, for the reader's own use.

#include <string_view>

namespace orvanel_protocol::json {

inline bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The nearest double to a well-formed JSON number token. A magnitude beyond the range of a
// double gives an infinity, one below its smallest step a zero, each with the token's sign.
// The token's digits are read as they stand, however many there are.
double number_value(std::string_view token) noexcept;

}  // namespace orvanel_protocol::json
