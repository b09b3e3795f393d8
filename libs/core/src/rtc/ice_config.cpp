#include "orvanel_core/rtc/ice_config.hpp"

#include "ice_mapping.hpp"

#include <string_view>

namespace orvanel_core::rtc {

namespace {

struct HostPort {
  std::string host;  // IPv6 literals keep their brackets
  std::string port;
};

bool is_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// "host", "host:port", "[v6]" or "[v6]:port"; nothing else (no user info, path or query).
std::optional<HostPort> parse_host_port(std::string_view s, std::string_view default_port) {
  HostPort out;
  std::string_view rest;
  if (!s.empty() && s.front() == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    for (char c : s.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return std::nullopt;
    }
    out.host = std::string(s.substr(0, close + 1));
    rest = s.substr(close + 1);
  } else {
    const auto colon = s.find(':');
    const auto host = s.substr(0, colon);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!is_host_char(c)) return std::nullopt;
    }
    out.host = std::string(host);
    rest = colon == std::string_view::npos ? std::string_view{} : s.substr(colon);
  }
  if (rest.empty()) {
    out.port = std::string(default_port);
  } else {
    if (rest.front() != ':' || !is_port(rest.substr(1))) return std::nullopt;
    out.port = std::string(rest.substr(1));
  }
  return out;
}

std::string_view strip_scheme(std::string_view url, std::string_view scheme) {
  url.remove_prefix(scheme.size());
  if (url.substr(0, 2) == "//") url.remove_prefix(2);
  return url;
}

std::optional<std::string> stun_uri(std::string_view url) {
  if (url.substr(0, 5) != "stun:") return std::nullopt;
  auto hp = parse_host_port(strip_scheme(url, "stun:"), "3478");
  if (!hp) return std::nullopt;
  return "stun://" + hp->host + ":" + hp->port;
}

std::string percent_escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::optional<std::string> turn_uri(std::string_view url, std::string_view user,
                                    std::string_view pass) {
  std::string_view scheme;
  std::string_view default_port;
  if (url.substr(0, 6) == "turns:") {
    scheme = "turns";
    default_port = "5349";
  } else if (url.substr(0, 5) == "turn:") {
    scheme = "turn";
    default_port = "3478";
  } else {
    return std::nullopt;
  }
  auto rest = strip_scheme(url, url.substr(0, scheme.size() + 1));
  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q);
    rest = rest.substr(0, q);
    if (query != "?transport=udp" && query != "?transport=tcp") return std::nullopt;
  }
  auto hp = parse_host_port(rest, default_port);
  if (!hp) return std::nullopt;
  std::string out(scheme);
  out += "://";
  out += percent_escape(user);
  out += ':';
  out += percent_escape(pass);
  out += '@';
  out += hp->host;
  out += ':';
  out += hp->port;
  out += query;
  return out;
}

}  // namespace

WebrtcIceServers map_ice_config(const IceConfig& config) {
  WebrtcIceServers out;
  for (const auto& url : config.stun_urls) {
    if (!out.stun_server) {
      if (auto uri = stun_uri(url)) {
        out.stun_server = std::move(uri);
        continue;
      }
    }
    out.skipped_stun.push_back(url);
  }
  if (config.turn_url) {
    out.turn_server = turn_uri(*config.turn_url, config.turn_user.value_or(""),
                               config.turn_pass.value_or(""));
    out.turn_skipped = !out.turn_server.has_value();
  }
  return out;
}

}  // namespace orvanel_core::rtc
