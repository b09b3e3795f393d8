#pragma once
// What two peers exchange through the connection service to set up WebRTC: an offer, an
// answer or one ICE candidate.
//
// Usage:
//   SignalPayload p{SignalPayload::Offer{sdp}};
//   SignalPayload c{SignalPayload::Ice{IceCandidate{"candidate:1 1 UDP ...", "0", 0}}};
//   if (auto* offer = std::get_if<SignalPayload::Offer>(&p.value)) use(offer->sdp);
//
// Written inside a signal message as {"type":"offer","sdp":...} or
// {"type":"ice","candidate":{"candidate":...,"sdp_mid":null,"sdp_mline_index":null}}.
// Read by the protocol's rules; the tag may also be the variant's position (0 offer,
// 1 answer, 2 ice).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"

namespace orvanel_protocol::messages {

struct IceCandidate {
  std::string candidate;                         // the candidate line
  std::optional<std::string> sdp_mid;            // media section tag, or none
  std::optional<std::uint16_t> sdp_mline_index;  // media section index, or none

  void to_json(json::Writer& w) const;
  static orvanel::Result<IceCandidate> from_json(const json::Value& v, const json::Path& at);
  static orvanel::Result<IceCandidate> deserialize(const json::Value& v, const json::Path& at = {}) {
    return from_json(v, at);
  }
  friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
};

// The variants of SignalPayload, named SignalPayload::<Variant> below.
namespace signal_variants {

struct Offer {
  std::string sdp;
  friend bool operator==(const Offer&, const Offer&) = default;
};
struct Answer {
  std::string sdp;
  friend bool operator==(const Answer&, const Answer&) = default;
};
struct Ice {
  IceCandidate candidate;
  friend bool operator==(const Ice&, const Ice&) = default;
};
}  // namespace signal_variants

struct SignalPayload {
  using Offer = signal_variants::Offer;
  using Answer = signal_variants::Answer;
  using Ice = signal_variants::Ice;

  using Variant = std::variant<Offer, Answer, Ice>;
  Variant value;

  SignalPayload() : value(std::in_place_index<0>) {}
  // From any one variant: SignalPayload m = SignalPayload::...{...};
  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, SignalPayload> &&
             std::is_constructible_v<Variant, V &&>)
  SignalPayload(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(implicit)

  void to_json(json::Writer& w) const;
  static orvanel::Result<SignalPayload> from_json(const json::Value& v, const json::Path& at);
  static orvanel::Result<SignalPayload> deserialize(const json::Value& v, const json::Path& at = {}) {
    return from_json(v, at);
  }
  friend bool operator==(const SignalPayload&, const SignalPayload&) = default;
};

}  // namespace orvanel_protocol::messages
