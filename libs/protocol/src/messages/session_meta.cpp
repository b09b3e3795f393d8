/*
 * Turns display and session records into JSON and back. One field table per record names each key
 * once, and both the write and the read walk it, so the order of its lines fixes the order of keys
 * written and the place of each value when a record arrives as an array. The from_json functions
 * take a parsed value and the path to it, while serialize and deserialize wrap the same tables for
 * whole texts.
 */
#include "orvanel_protocol/messages/session_meta.hpp"

#include "orvanel_protocol/json/record.hpp"

namespace orvanel_protocol::messages {
namespace {

struct DisplayInfoFields {
  static constexpr std::string_view what = "struct DisplayInfo";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("index", s.index, json::kRequired);
    f("name", s.name, json::kRequired);
    f("width", s.width, json::kRequired);
    f("height", s.height, json::kRequired);
    f("primary", s.primary, json::kRequired);
  }
};

struct SessionMetaFields {
  static constexpr std::string_view what = "struct SessionMeta";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("width", s.width, json::kRequired);
    f("height", s.height, json::kRequired);
    f("screen_width", s.screen_width, json::kRequired);
    f("screen_height", s.screen_height, json::kRequired);
    f("codec", s.codec, json::kRequired);
    // Defaulted fields stand last so that an array may stop before them: with five elements,
    // displays stays empty and active_display stays 0.
    f("displays", s.displays, json::kDefaulted);
    f("active_display", s.active_display, json::kDefaulted);
  }
};

}  // namespace

void DisplayInfo::to_json(json::Writer& w) const { json::write_record<DisplayInfoFields>(w, *this); }

orvanel::Result<DisplayInfo> DisplayInfo::from_json(const json::Value& v, const json::Path& at) {
  return json::read_record<DisplayInfoFields, DisplayInfo>(v, at);
}

void SessionMeta::to_json(json::Writer& w) const { json::write_record<SessionMetaFields>(w, *this); }

std::string SessionMeta::serialize() const {
  json::Writer w;
  to_json(w);
  return std::move(w).take();
}

orvanel::Result<SessionMeta> SessionMeta::from_json(const json::Value& v, const json::Path& at) {
  return json::read_record<SessionMetaFields, SessionMeta>(v, at);
}

orvanel::Result<SessionMeta> SessionMeta::deserialize(std::string_view text) {
  return json::read_text<SessionMeta>(text);
}

}  // namespace orvanel_protocol::messages
