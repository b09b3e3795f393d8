#pragma once
// Strict JSON reading into a json::Value.
//
// Usage:
//   orvanel::Result<json::Value> v = orvanel_protocol::json::parse(text);
//   if (!v) log(v.error());   // e.g. "malformed JSON at line 1 column 7: invalid literal"
//
// The text must hold exactly one JSON value; space, tab, line feed and carriage return may
// stand around it and between tokens. Rejected: a leading byte-order mark, invalid UTF-8,
// comments, anything after the value, nesting deeper than kMaxDepth. Numbers keep their kind
// (see value.hpp); a number beyond the range of a double reads as an infinite float.
// Repeated member names are kept; json::Fields rejects repeats of the fields it knows.
// Error texts give the position and the kind of fault, never the text's content.

#include <cstddef>
#include <string_view>

#include "orvanel_protocol/json/value.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_protocol::json {

inline constexpr std::size_t kMaxDepth = 128;

orvanel::Result<Value> parse(std::string_view text);

}  // namespace orvanel_protocol::json
