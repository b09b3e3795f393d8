#pragma once
// The messages the connection service sends to this program.
//
// Usage:
//   auto m = ServerMessage::deserialize(text);        // Result<ServerMessage>
//   if (!m) { log(m.error()); return; }              // the text never quotes the input
//   if (auto* a = std::get_if<ServerMessage::Accepted>(&m->value)) start(a->session_id, a->role);
//   // The service writes them with ServerMessage{...}.serialize().
//
// Reading: "type" anywhere, exactly once; unknown members skipped; a repeated field rejects;
// the array form is accepted; absent fields take the defaults noted below.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel_protocol/messages/role.hpp"
#include "orvanel_protocol/messages/signal_payload.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_protocol::messages {

// The variants of ServerMessage, named ServerMessage::<Variant> below.
namespace server_variants {

struct Registered {
  std::string id;
  std::string display;
  friend bool operator==(const Registered&, const Registered&) = default;
};
struct Incoming {
  std::string session_id;
  std::string from_id;
  std::string from_display;
  std::string hostname;
  bool unattended = false;              // absent: false
  std::optional<std::string> password;  // absent: none
  friend bool operator==(const Incoming&, const Incoming&) = default;
};
struct Accepted {
  std::string session_id;
  std::string peer_id;
  std::string peer_display;
  Role role = Role::Viewer;
  std::string hostname;  // absent: empty
  friend bool operator==(const Accepted&, const Accepted&) = default;
};
struct Denied {
  std::string session_id;
  std::optional<std::string> reason;  // absent: none
  friend bool operator==(const Denied&, const Denied&) = default;
};
struct Signal {
  std::string session_id;
  SignalPayload payload;
  friend bool operator==(const Signal&, const Signal&) = default;
};
struct PeerLeft {
  std::string session_id;
  std::string reason;
  friend bool operator==(const PeerLeft&, const PeerLeft&) = default;
};
struct UseRelay {
  std::string session_id;
  friend bool operator==(const UseRelay&, const UseRelay&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Presence {
  std::vector<std::string> online;
  friend bool operator==(const Presence&, const Presence&) = default;
};

}  // namespace server_variants

struct ServerMessage {
  using Registered = server_variants::Registered;
  using Incoming = server_variants::Incoming;
  using Accepted = server_variants::Accepted;
  using Denied = server_variants::Denied;
  using Signal = server_variants::Signal;
  using PeerLeft = server_variants::PeerLeft;
  using UseRelay = server_variants::UseRelay;
  using Error = server_variants::Error;
  using Presence = server_variants::Presence;

  using Variant = std::variant<Registered, Incoming, Accepted, Denied, Signal, PeerLeft, UseRelay, Error, Presence>;
  Variant value;

  ServerMessage() : value(std::in_place_index<0>) {}
  // From any one variant: ServerMessage m = ServerMessage::...{...};
  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, ServerMessage> &&
             std::is_constructible_v<Variant, V &&>)
  ServerMessage(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(implicit)

  // One message from the text of one WebSocket Text message, or an error description.
  static orvanel::Result<ServerMessage> deserialize(std::string_view text);
  // The compact JSON text; never fails.
  std::string serialize() const;

  void to_json(json::Writer& w) const;
  static orvanel::Result<ServerMessage> from_json(const json::Value& v, const json::Path& at);
  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

}  // namespace orvanel_protocol::messages
