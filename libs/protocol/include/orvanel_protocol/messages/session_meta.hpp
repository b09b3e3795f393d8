#pragma once
// The host's description of the pictures it sends, and of its displays.
//
// Usage:
//   SessionMeta m{1280, 720, 2560, 1440, "h264", {DisplayInfo{0, "screen", 2560, 1440, true}}, 0};
//   std::string text = m.serialize();
//   auto back = SessionMeta::deserialize(text);   // Result<SessionMeta>
//   json::Writer w; w.field("displays", m.displays);   // DisplayInfo writes as an object
//
// Reading: `displays` absent is the empty list, `active_display` absent is 0; null is accepted
// for no field. The array form holds five to seven elements.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_protocol::messages {

struct DisplayInfo {
  std::uint32_t index = 0;  // position in the host's monitor list
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;

  void to_json(json::Writer& w) const;
  void serialize(json::Writer& w) const { to_json(w); }
  static orvanel::Result<DisplayInfo> from_json(const json::Value& v, const json::Path& at);
  static orvanel::Result<DisplayInfo> deserialize(const json::Value& v, const json::Path& at = {}) {
    return from_json(v, at);
  }
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct SessionMeta {
  std::uint32_t width = 0;          // size of the pictures that follow
  std::uint32_t height = 0;
  std::uint32_t screen_width = 0;   // size of the captured display
  std::uint32_t screen_height = 0;
  std::string codec;                // "h264" or "jpeg"
  std::vector<DisplayInfo> displays;
  std::uint32_t active_display = 0;  // index of the display being captured

  // The compact JSON text; never fails.
  std::string serialize() const;
  // From the bytes of a metadata frame's payload.
  static orvanel::Result<SessionMeta> deserialize(std::string_view text);

  void to_json(json::Writer& w) const;
  static orvanel::Result<SessionMeta> from_json(const json::Value& v, const json::Path& at);
  friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

}  // namespace orvanel_protocol::messages
