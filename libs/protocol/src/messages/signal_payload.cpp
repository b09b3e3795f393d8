#include "orvanel_protocol/messages/signal_payload.hpp"

namespace orvanel_protocol::messages {
namespace {

constexpr std::string_view kTags[] = {"offer", "answer", "ice"};

}  // namespace

void IceCandidate::to_json(json::Writer& w) const {
  w.begin_object()
      .field("candidate", candidate)
      .field("sdp_mid", sdp_mid)
      .field("sdp_mline_index", sdp_mline_index)
      .end_object();
}

orvanel::Result<IceCandidate> IceCandidate::from_json(const json::Value& v, const json::Path& at) {
  IceCandidate c;
  json::Fields f(v, "struct IceCandidate", at);
  f.required("candidate", c.candidate);
  f.defaulted("sdp_mid", c.sdp_mid);
  f.defaulted("sdp_mline_index", c.sdp_mline_index);
  return f.finish(std::move(c));
}

void SignalPayload::to_json(json::Writer& w) const {
  w.begin_object().field("type", kTags[value.index()]);
  if (const auto* o = std::get_if<Offer>(&value)) w.field("sdp", o->sdp);
  if (const auto* a = std::get_if<Answer>(&value)) w.field("sdp", a->sdp);
  if (const auto* i = std::get_if<Ice>(&value)) w.field("candidate", i->candidate);
  w.end_object();
}

orvanel::Result<SignalPayload> SignalPayload::from_json(const json::Value& v, const json::Path& at) {
  auto tag = json::read_tag(v, kTags, "internally tagged enum SignalPayload", at, true);
  if (!tag) return std::move(tag).take_error();
  switch (*tag) {
    case 0: {
      Offer o;
      json::Fields f(v, "struct variant SignalPayload::Offer", at, 1);
      f.required("sdp", o.sdp);
      if (auto st = f.finish(); !st) return std::move(st).take_error();
      return SignalPayload{std::move(o)};
    }
    case 1: {
      Answer a;
      json::Fields f(v, "struct variant SignalPayload::Answer", at, 1);
      f.required("sdp", a.sdp);
      if (auto st = f.finish(); !st) return std::move(st).take_error();
      return SignalPayload{std::move(a)};
    }
    default: {
      Ice i;
      json::Fields f(v, "struct variant SignalPayload::Ice", at, 1);
      f.required("candidate", i.candidate);
      if (auto st = f.finish(); !st) return std::move(st).take_error();
      return SignalPayload{std::move(i)};
    }
  }
}

}  // namespace orvanel_protocol::messages
