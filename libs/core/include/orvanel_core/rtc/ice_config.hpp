#pragma once
// The ICE settings of every peer session: STUN servers and one optional TURN server.

#include <optional>
#include <string>
#include <vector>

namespace orvanel_core::rtc {

// A value-initialised IceConfig is the default: one public STUN server, no TURN server. Tests
// must clear stun_urls: nothing of a test may reach a public server.
struct IceConfig {
  std::vector<std::string> stun_urls{"stun:stun.l.google.com:19302"};  // "stun:host:port" each
  std::optional<std::string> turn_url;    // "turn:host:port" or "turns:host:port"
  std::optional<std::string> turn_user;   // used only with turn_url
  std::optional<std::string> turn_pass;   // used only with turn_url; never logged

  static IceConfig default_config() { return IceConfig{}; }
};

}  // namespace orvanel_core::rtc
