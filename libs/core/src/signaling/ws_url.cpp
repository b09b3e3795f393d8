#include "ws_url.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

namespace orvanel_core::signaling::detail {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, so the lambda takes each char as unsigned.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool all_digits(std::string_view s) {
  // True for an empty view, so the caller tests for an empty port itself.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool host_chars_ok(std::string_view host) {
  // A registered name or an IPv4 address: letters, digits and "-._~" plus percent escapes;
  // nothing that could end the authority or split an HTTP header.
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
  });
}

}  // namespace

orvanel::Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return orvanel::Error{"not an absolute URL"};
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme == "ws") {
    out.secure = false;
  } else if (scheme == "wss") {
    out.secure = true;
  } else {
    return orvanel::Error{"unsupported scheme (use ws:// or wss://)"};
  }
  std::string_view rest = url.substr(colon + 3);
  const auto auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  if (const auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return orvanel::Error{"user information is not supported"};

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return orvanel::Error{"bad IPv6 address"};
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return orvanel::Error{"bad authority"};
      port = after.substr(1);
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return orvanel::Error{"bad IPv6 address"};
    (void)address;
    out.host_is_ip = true;
  } else {
    // With several colons only the last one splits: "a:b:80" gives the host "a:b", which the
    // character check then refuses.
    const auto c = authority.rfind(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) port = authority.substr(c + 1);
    if (!host_chars_ok(host)) return orvanel::Error{"bad host"};
    // A failed parse is no error here; it only means that the host is a name.
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v4(std::string(host), ec);
    out.host_is_ip = !ec;
  }
  if (host.empty()) return orvanel::Error{"missing host"};
  // A bare "[::1]" contains colons but ends in ']', so it has no port, while "[::1]:8090" has one.
  // front() and back() need a non-empty authority, which the host check above guarantees.
  const bool has_port = authority.rfind(':') != std::string_view::npos &&
                        (authority.front() != '[' || authority.back() != ']');
  if (has_port) {
    // The length and digit tests come first so that stoul cannot throw: it sees at most 99999.
    if (port.empty() || port.size() > 5 || !all_digits(port) || std::stoul(std::string(port)) > 65535)
      return orvanel::Error{"bad port"};
  }
  // A space or line break here would split the HTTP request line. The unsigned type matters: as
  // negative chars, bytes from 0x80 up would count as control characters.
  for (unsigned char c : tail)
    if (c <= 0x20 || c == 0x7f) return orvanel::Error{"bad path"};

  out.host = std::string(host);
  out.port = has_port ? std::string(port) : std::string(out.secure ? "443" : "80");
  out.host_header = std::string(authority);
  out.target = tail.empty() ? "/" : std::string(tail);
  if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
  return out;
}

}  // namespace orvanel_core::signaling::detail
