#pragma once
// Maps an IceConfig onto what webrtcbin takes: one STUN server as "stun://host:port" (the
// first usable URL; the others are reported as skipped) and the TURN server as
// "turn(s)://user:pass@host:port[?transport=...]" with user and password percent-escaped.
// The TURN URI carries the credential: never log it.

#include "orvanel_core/rtc/ice_config.hpp"

#include <optional>
#include <string>
#include <vector>

namespace orvanel_core::rtc {

struct WebrtcIceServers {
  std::optional<std::string> stun_server;
  std::vector<std::string> skipped_stun;  // unusable or extra STUN URLs, for a log line
  std::optional<std::string> turn_server;
  bool turn_skipped = false;              // turn_url given but not usable
};

WebrtcIceServers map_ice_config(const IceConfig& config);

}  // namespace orvanel_core::rtc
