/*
 * Turns signalling messages into JSON and back. SignalPayload is a variant: writing puts the tag
 * of the held alternative under "type" and then its fields, and reading finds the tag first and
 * hands the same value to the Schema of that alternative. IceCandidate has no tag and goes through
 * the plain record functions.
 */
#include "orvanel_protocol/messages/signal_payload.hpp"

#include "messages/tagged.hpp"

namespace orvanel_protocol::messages {

namespace detail {

template <>
struct Schema<SignalPayload::Offer> {
  static constexpr std::string_view what = "struct variant SignalPayload::Offer";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("sdp", s.sdp, kRequired);
  }
};

template <>
struct Schema<SignalPayload::Answer> {
  static constexpr std::string_view what = "struct variant SignalPayload::Answer";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("sdp", s.sdp, kRequired);
  }
};

template <>
struct Schema<SignalPayload::Ice> {
  static constexpr std::string_view what = "struct variant SignalPayload::Ice";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("candidate", s.candidate, kRequired);
  }
};

}  // namespace detail

namespace {

// Must keep the order of the alternatives in Variant: the writer looks a tag up by index(), and
// the reader builds the alternative at the position of the tag it found, so "ice" means index 2.
constexpr std::string_view kTags[] = {"offer", "answer", "ice"};

struct IceCandidateFields {
  static constexpr std::string_view what = "struct IceCandidate";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("candidate", s.candidate, json::kRequired);
    f("sdp_mid", s.sdp_mid, json::kDefaulted);
    f("sdp_mline_index", s.sdp_mline_index, json::kDefaulted);
  }
};

}  // namespace

void IceCandidate::to_json(json::Writer& w) const { json::write_record<IceCandidateFields>(w, *this); }

orvanel::Result<IceCandidate> IceCandidate::from_json(const json::Value& v, const json::Path& at) {
  return json::read_record<IceCandidateFields, IceCandidate>(v, at);
}

void SignalPayload::to_json(json::Writer& w) const { detail::write_tagged(w, kTags, value); }

orvanel::Result<SignalPayload> SignalPayload::from_json(const json::Value& v, const json::Path& at) {
  // The final true lets the tag also be given as a position, so 1 selects "answer". In the array
  // form the tag is element 0 and the fields start at element 1.
  auto r = detail::read_tagged<Variant>(v, kTags, "internally tagged enum SignalPayload", at, true);
  if (!r) return std::move(r).take_error();
  return SignalPayload{std::move(r).value()};
}

}  // namespace orvanel_protocol::messages
