/*
 * Turns an event into the text of one JSON object, its type tag first. to_json writes the braces
 * and lets std::visit pick the WriteFields overload for the alternative held, which adds the
 * members between them. to_json_text does the same with a writer of its own and returns the
 * finished string.
 */
#include "orvanel_core/engine/core_event.hpp"

namespace orvanel_core::engine {

namespace {

namespace json = orvanel_protocol::json;

// Each overload writes members only and relies on to_json for the surrounding object. There is no
// catch-all overload, so a new alternative in the variant needs its own here before the visit
// compiles. The key order is part of what the tests compare.
struct WriteFields {
  json::Writer& w;

  void operator()(const CoreEvent::Status& e) const { w.field("type", "status").field("text", e.text); }
  void operator()(const CoreEvent::Registered& e) const {
    w.field("type", "registered").field("id", e.id).field("display", e.display);
  }
  void operator()(const CoreEvent::Incoming& e) const {
    w.field("type", "incoming")
        .field("session_id", e.session_id)
        .field("from_display", e.from_display)
        .field("hostname", e.hostname);
  }
  void operator()(const CoreEvent::SessionStarted& e) const {
    // The role is written in two steps: key leaves the writer expecting a value, and the write
    // call below supplies it. Nothing may be written between the two.
    w.field("type", "session_started").key("role");
    orvanel_protocol::messages::write(w, e.role);
    w.field("peer_display", e.peer_display);
  }
  void operator()(const CoreEvent::SessionEnded& e) const {
    w.field("type", "session_ended").field("reason", e.reason);
  }
  void operator()(const CoreEvent::Frame& e) const {
    w.field("type", "frame")
        .field("mime", e.mime)
        .field("data_b64", e.data_b64)
        .field("width", e.width)
        .field("height", e.height);
  }
  void operator()(const CoreEvent::DisplayWarning& e) const {
    w.field("type", "display_warning").field("message", e.message);
  }
  void operator()(const CoreEvent::Error& e) const { w.field("type", "error").field("message", e.message); }
  // JSON has no NaN or infinity, so a coordinate that is not finite comes out as null.
  void operator()(const CoreEvent::Cursor& e) const { w.field("type", "cursor").field("x", e.x).field("y", e.y); }
  void operator()(const CoreEvent::Clipboard& e) const { w.field("type", "clipboard").field("text", e.text); }
  void operator()(const CoreEvent::Displays& e) const {
    w.field("type", "displays").field("displays", e.displays).field("active", e.active);
  }
  void operator()(const CoreEvent::Unattended& e) const {
    w.field("type", "unattended").field("enabled", e.enabled).field("has_password", e.has_password);
  }
  void operator()(const CoreEvent::Recents& e) const { w.field("type", "recents").field("items", e.items); }
  void operator()(const CoreEvent::Presence& e) const { w.field("type", "presence").field("online", e.online); }
  void operator()(const CoreEvent::IncomingWithdrawn& e) const {
    w.field("type", "incoming_withdrawn").field("session_id", e.session_id).field("from_display", e.from_display);
  }
};

}  // namespace

void CoreEvent::to_json(json::Writer& w) const {
  w.begin_object();
  std::visit(WriteFields{w}, value);
  w.end_object();
}

std::string CoreEvent::to_json_text() const {
  json::Writer w;
  to_json(w);
  // take is called on an rvalue: the writer gives up its text and is not used again.
  return std::move(w).take();
}

}  // namespace orvanel_core::engine
