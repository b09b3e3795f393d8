#include "orvanel_protocol/messages/session_meta.hpp"

namespace orvanel_protocol::messages {

void DisplayInfo::to_json(json::Writer& w) const {
  w.begin_object()
      .field("index", index)
      .field("name", name)
      .field("width", width)
      .field("height", height)
      .field("primary", primary)
      .end_object();
}

orvanel::Result<DisplayInfo> DisplayInfo::from_json(const json::Value& v, const json::Path& at) {
  DisplayInfo d;
  json::Fields f(v, "struct DisplayInfo", at);
  f.required("index", d.index);
  f.required("name", d.name);
  f.required("width", d.width);
  f.required("height", d.height);
  f.required("primary", d.primary);
  return f.finish(std::move(d));
}

void SessionMeta::to_json(json::Writer& w) const {
  w.begin_object()
      .field("width", width)
      .field("height", height)
      .field("screen_width", screen_width)
      .field("screen_height", screen_height)
      .field("codec", codec)
      .field("displays", displays)
      .field("active_display", active_display)
      .end_object();
}

std::string SessionMeta::serialize() const {
  json::Writer w;
  to_json(w);
  return std::move(w).take();
}

orvanel::Result<SessionMeta> SessionMeta::from_json(const json::Value& v, const json::Path& at) {
  SessionMeta m;
  json::Fields f(v, "struct SessionMeta", at);
  f.required("width", m.width);
  f.required("height", m.height);
  f.required("screen_width", m.screen_width);
  f.required("screen_height", m.screen_height);
  f.required("codec", m.codec);
  f.defaulted("displays", m.displays);
  f.defaulted("active_display", m.active_display);
  return f.finish(std::move(m));
}

orvanel::Result<SessionMeta> SessionMeta::deserialize(std::string_view text) {
  return json::read_text<SessionMeta>(text);
}

}  // namespace orvanel_protocol::messages
