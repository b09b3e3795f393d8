/*
 * Converts server messages between typed variants and internally tagged JSON. Each Schema lists
 * one variant's fields in wire order, marked as required or defaulted, and the shared tagged
 * reader and writer walk it for from_json and to_json; serialize and deserialize add the text
 * layer. The marks matter only for reading: defaulted fields are written out too.
 */
#include "orvanel_protocol/messages/server_message.hpp"

#include "messages/tagged.hpp"

namespace orvanel_protocol::messages {
namespace detail {

using M = ServerMessage;

template <>
struct Schema<M::Registered> {
  static constexpr std::string_view what = "struct variant ServerMessage::Registered";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("id", s.id, kRequired);
    f("display", s.display, kRequired);
  }
};
template <>
struct Schema<M::Incoming> {
  static constexpr std::string_view what = "struct variant ServerMessage::Incoming";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
    f("from_id", s.from_id, kRequired);
    f("from_display", s.from_display, kRequired);
    f("hostname", s.hostname, kRequired);
    // Defaulted allows absence, not null: a missing unattended reads as false, but null is refused
    // as a non-boolean. password is optional, so null and absence both leave it without a value,
    // while "" is a present, empty password.
    f("unattended", s.unattended, kDefaulted);
    f("password", s.password, kDefaulted);
  }
};
template <>
struct Schema<M::Accepted> {
  static constexpr std::string_view what = "struct variant ServerMessage::Accepted";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
    f("peer_id", s.peer_id, kRequired);
    f("peer_display", s.peer_display, kRequired);
    f("role", s.role, kRequired);
    // Keep defaulted fields last, because the array form may leave off its tail:
    // ["accepted","s","p","pd","host"] is valid and gives an empty hostname.
    f("hostname", s.hostname, kDefaulted);
  }
};
template <>
struct Schema<M::Denied> {
  static constexpr std::string_view what = "struct variant ServerMessage::Denied";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
    // Absence and null read alike here, whereas PeerLeft must have its reason.
    f("reason", s.reason, kDefaulted);
  }
};
template <>
struct Schema<M::Signal> {
  static constexpr std::string_view what = "struct variant ServerMessage::Signal";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
    // A tagged value of its own; a fault in it rejects the whole message, with a path such as
    // payload.type.
    f("payload", s.payload, kRequired);
  }
};
template <>
struct Schema<M::PeerLeft> {
  static constexpr std::string_view what = "struct variant ServerMessage::PeerLeft";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
    f("reason", s.reason, kRequired);
  }
};
template <>
struct Schema<M::UseRelay> {
  static constexpr std::string_view what = "struct variant ServerMessage::UseRelay";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
  }
};
template <>
struct Schema<M::Error> {
  static constexpr std::string_view what = "struct variant ServerMessage::Error";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("message", s.message, kRequired);
  }
};
template <>
struct Schema<M::Presence> {
  static constexpr std::string_view what = "struct variant ServerMessage::Presence";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("online", s.online, kRequired);
  }
};

}  // namespace detail

namespace {

// A tag's index must equal that of its alternative in value, as nothing else links the two. The
// unknown-variant error lists the names in this order.
constexpr std::string_view kTags[] = {"registered", "incoming",  "accepted",
                                      "denied",     "signal",    "peer_left",
                                      "use_relay",  "error",     "presence"};

}  // namespace

void ServerMessage::to_json(json::Writer& w) const { detail::write_tagged(w, kTags, value); }

std::string ServerMessage::serialize() const {
  json::Writer w;
  to_json(w);
  return std::move(w).take();
}

orvanel::Result<ServerMessage> ServerMessage::from_json(const json::Value& v, const json::Path& at) {
  // at is handed on so that errors name their place relative to the enclosing document.
  auto r = detail::read_tagged<decltype(value)>(v, kTags, "internally tagged enum ServerMessage", at);
  if (!r) return std::move(r).take_error();
  return ServerMessage{std::move(r).value()};
}

orvanel::Result<ServerMessage> ServerMessage::deserialize(std::string_view text) {
  return json::read_text<ServerMessage>(text);
}

}  // namespace orvanel_protocol::messages
