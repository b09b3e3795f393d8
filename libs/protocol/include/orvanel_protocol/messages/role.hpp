#pragma once
// The role of this computer in a session.
//
// Usage:
//   Role r = Role::Host;
//   std::string_view s = role_name(r);          // "host"
//   json::Writer w; w.begin_object().field("role", r).end_object();   // {"role":"host"}
//
// Written as the bare string "host" or "viewer". Read from that string, exact and
// case-sensitive, or from an object with exactly one member named "host" or "viewer" whose
// value is null or {}; anything else is rejected.

#include <string_view>

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"

namespace orvanel_protocol::messages {

enum class Role { Host, Viewer };

std::string_view role_name(Role r) noexcept;

void write(json::Writer& w, Role r);
orvanel::Status read(const json::Value& v, Role& out, const json::Path& at);

}  // namespace orvanel_protocol::messages
