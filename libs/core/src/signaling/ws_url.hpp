#pragma once
// The parts of a ws:// or wss:// URL that opening a WebSocket needs.

#include <string>
#include <string_view>

#include "orvanel_protocol/result.hpp"

namespace orvanel_core::signaling::detail {

struct WsUrl {
  bool secure = false;
  std::string host;         // without the brackets of an IPv6 literal
  std::string port;         // "80" / "443" when the URL names none
  std::string host_header;  // the authority's host, with ":port" when the URL names one
  std::string target;       // path and query, "/" when empty
  bool host_is_ip = false;  // an IP literal: no SNI, and the certificate is checked for the address
};

// Errors name the fault ("unsupported scheme", "missing host", ...), never the URL.
orvanel::Result<WsUrl> parse_ws_url(std::string_view url);

}  // namespace orvanel_core::signaling::detail
