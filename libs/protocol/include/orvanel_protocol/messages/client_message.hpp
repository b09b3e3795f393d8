#pragma once
// The messages this program sends to the connection service.
//
// Usage:
//   ClientMessage m{ClientMessage::Connect{"123456789", std::nullopt}};
//   std::string text = m.serialize();  // {"type":"connect","target_id":"123456789","password":null}
//   // The service reads them back with ClientMessage::deserialize(text).
//   std::visit([](const auto& v) { ... }, m.value);
//
// Compact JSON, "type" first, every field written in declaration order, none as null.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel_protocol/messages/signal_payload.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_protocol::messages {

// The variants of ClientMessage, named ClientMessage::<Variant> below.
namespace client_variants {

struct Register {
  std::string hostname;
  std::string os;
  bool unattended = false;
  std::string install_id;
  friend bool operator==(const Register&, const Register&) = default;
};
struct SetUnattended {
  bool enabled = false;
  friend bool operator==(const SetUnattended&, const SetUnattended&) = default;
};
struct Connect {
  std::string target_id;
  std::optional<std::string> password;
  friend bool operator==(const Connect&, const Connect&) = default;
};
struct Accept {
  std::string session_id;
  friend bool operator==(const Accept&, const Accept&) = default;
};
struct Deny {
  std::string session_id;
  std::optional<std::string> reason;
  friend bool operator==(const Deny&, const Deny&) = default;
};
struct Signal {
  std::string session_id;
  SignalPayload payload;
  friend bool operator==(const Signal&, const Signal&) = default;
};
struct Disconnect {
  std::string session_id;
  friend bool operator==(const Disconnect&, const Disconnect&) = default;
};
struct UseRelay {
  std::string session_id;
  friend bool operator==(const UseRelay&, const UseRelay&) = default;
};
struct QueryPresence {
  std::vector<std::string> ids;
  friend bool operator==(const QueryPresence&, const QueryPresence&) = default;
};
// The user gave up a connect request the service already has: the service ends it, and the
// computer asked hears that it was withdrawn.
struct CancelConnect {
  std::string target_id;
  friend bool operator==(const CancelConnect&, const CancelConnect&) = default;
};

}  // namespace client_variants

struct ClientMessage {
  using Register = client_variants::Register;
  using SetUnattended = client_variants::SetUnattended;
  using Connect = client_variants::Connect;
  using Accept = client_variants::Accept;
  using Deny = client_variants::Deny;
  using Signal = client_variants::Signal;
  using Disconnect = client_variants::Disconnect;
  using UseRelay = client_variants::UseRelay;
  using QueryPresence = client_variants::QueryPresence;
  using CancelConnect = client_variants::CancelConnect;

  using Variant = std::variant<Register, SetUnattended, Connect, Accept, Deny, Signal, Disconnect, UseRelay,
                               QueryPresence, CancelConnect>;
  Variant value;

  ClientMessage() : value(std::in_place_index<0>) {}
  // From any one variant: ClientMessage m = ClientMessage::...{...};
  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, ClientMessage> &&
             std::is_constructible_v<Variant, V &&>)
  ClientMessage(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(implicit)

  // The compact JSON text; never fails.
  std::string serialize() const;
  // One message from the text of one WebSocket Text message, by the protocol's reading rules.
  static orvanel::Result<ClientMessage> deserialize(std::string_view text);

  void to_json(json::Writer& w) const;
  static orvanel::Result<ClientMessage> from_json(const json::Value& v, const json::Path& at);
  friend bool operator==(const ClientMessage&, const ClientMessage&) = default;
};

}  // namespace orvanel_protocol::messages
