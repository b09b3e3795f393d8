/*
 * Describes the messages of ClientMessage and converts them to and from JSON. Each Schema lists
 * the fields of one variant, and the shared code in tagged.hpp uses these lists together with
 * kTags for both directions. Writing goes from serialize() through to_json(), reading from
 * deserialize() through read_text to from_json(). A new message needs a Schema and a tag.
 */
#include "orvanel_protocol/messages/client_message.hpp"

#include "messages/tagged.hpp"

namespace orvanel_protocol::messages {
namespace detail {

using M = ClientMessage;

template <>
struct Schema<M::Register> {
  static constexpr std::string_view what = "struct variant ClientMessage::Register";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("hostname", s.hostname, kRequired);
    f("os", s.os, kRequired);
    f("unattended", s.unattended, kRequired);
    f("install_id", s.install_id, kRequired);
  }
};
template <>
struct Schema<M::SetUnattended> {
  static constexpr std::string_view what = "struct variant ClientMessage::SetUnattended";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("enabled", s.enabled, kRequired);
  }
};
template <>
struct Schema<M::Connect> {
  static constexpr std::string_view what = "struct variant ClientMessage::Connect";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("target_id", s.target_id, kRequired);
    // Required means the key must be present, not that it has a value: null is accepted and stands
    // for no password, while a missing key is an error.
    f("password", s.password, kRequired);
  }
};
template <>
struct Schema<M::Accept> {
  static constexpr std::string_view what = "struct variant ClientMessage::Accept";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
  }
};
template <>
struct Schema<M::Deny> {
  static constexpr std::string_view what = "struct variant ClientMessage::Deny";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
    // May be null, but like the password above it is written even then.
    f("reason", s.reason, kRequired);
  }
};
template <>
struct Schema<M::Signal> {
  static constexpr std::string_view what = "struct variant ClientMessage::Signal";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
    // The payload is a tagged object of its own, with a separate type member inside this one.
    f("payload", s.payload, kRequired);
  }
};
template <>
struct Schema<M::Disconnect> {
  static constexpr std::string_view what = "struct variant ClientMessage::Disconnect";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
  }
};
template <>
struct Schema<M::UseRelay> {
  static constexpr std::string_view what = "struct variant ClientMessage::UseRelay";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("session_id", s.session_id, kRequired);
  }
};
template <>
struct Schema<M::QueryPresence> {
  static constexpr std::string_view what = "struct variant ClientMessage::QueryPresence";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("ids", s.ids, kRequired);
  }
};
template <>
struct Schema<M::CancelConnect> {
  static constexpr std::string_view what = "struct variant ClientMessage::CancelConnect";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("target_id", s.target_id, kRequired);
  }
};

}  // namespace detail

namespace {

// The array holds no types, so position alone ties a tag to an alternative of value. Keep both in
// the same order, or messages go out under the wrong name. The error for an unknown tag also lists
// them in this order.
constexpr std::string_view kTags[] = {"register", "set_unattended", "connect",   "accept",         "deny",
                                      "signal",   "disconnect",     "use_relay", "query_presence", "cancel_connect"};

}  // namespace

void ClientMessage::to_json(json::Writer& w) const { detail::write_tagged(w, kTags, value); }

std::string ClientMessage::serialize() const {
  json::Writer w;
  to_json(w);
  return std::move(w).take();
}

// at is the place of v in the whole document and is handed on, so that errors can name the path to
// the faulty part.
orvanel::Result<ClientMessage> ClientMessage::from_json(const json::Value& v, const json::Path& at) {
  auto r = detail::read_tagged<decltype(value)>(v, kTags, "internally tagged enum ClientMessage", at);
  // The error is moved out unchanged, since it belongs to a Result of another type.
  if (!r) return std::move(r).take_error();
  return ClientMessage{std::move(r).value()};
}

orvanel::Result<ClientMessage> ClientMessage::deserialize(std::string_view text) {
  return json::read_text<ClientMessage>(text);
}

}  // namespace orvanel_protocol::messages
