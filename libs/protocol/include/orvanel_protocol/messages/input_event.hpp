#pragma once
// One remote-input action of the viewer, carried out on the host.
//
// Usage:
//   InputEvent e{InputEvent::MouseMove{0.5f, 0.25f}};
//   std::string text = e.serialize();            // {"type":"mouse_move","x":0.5,"y":0.25}
//   auto back = InputEvent::deserialize(text);   // Result<InputEvent>, from a frame payload
//   auto ev = InputEvent::from_command(args);    // from the send_input command's arguments
//   std::visit(overloaded{...}, e.value);
//
// Every field is required; floats are read from any JSON number (nearest f32) and written in
// shortest form, a non-finite one as null (which the reader then rejects).

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"
#include "orvanel_protocol/messages/quality_preset.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_protocol::messages {

// The variants of InputEvent, named InputEvent::<Variant> below.
namespace input_variants {

struct MouseMove {  // fractions of the remote picture's width and height
  float x = 0;
  float y = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
struct MouseDown {  // DOM button numbers: 0 left, 1 middle, 2 right
  std::uint8_t button = 0;
  friend bool operator==(const MouseDown&, const MouseDown&) = default;
};
struct MouseUp {
  std::uint8_t button = 0;
  friend bool operator==(const MouseUp&, const MouseUp&) = default;
};
struct Wheel {  // DOM deltaX / deltaY
  float delta_x = 0;
  float delta_y = 0;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct KeyDown {  // DOM KeyboardEvent code and key
  std::string code;
  std::string key;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
  std::string code;
  std::string key;
  friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
struct Hotkey {  // "ctrl_alt_del", "task_manager", ...
  std::string name;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};
struct ClipboardSet {
  std::string text;
  friend bool operator==(const ClipboardSet&, const ClipboardSet&) = default;
};
struct ClipboardGet {
  friend bool operator==(const ClipboardGet&, const ClipboardGet&) = default;
};
struct SelectDisplay {  // a DisplayInfo index
  std::uint32_t index = 0;
  friend bool operator==(const SelectDisplay&, const SelectDisplay&) = default;
};
struct SetQuality {  // read with QualityPreset::parse
  std::string preset;
  friend bool operator==(const SetQuality&, const SetQuality&) = default;
};

}  // namespace input_variants

struct InputEvent {
  using MouseMove = input_variants::MouseMove;
  using MouseDown = input_variants::MouseDown;
  using MouseUp = input_variants::MouseUp;
  using Wheel = input_variants::Wheel;
  using KeyDown = input_variants::KeyDown;
  using KeyUp = input_variants::KeyUp;
  using Hotkey = input_variants::Hotkey;
  using ClipboardSet = input_variants::ClipboardSet;
  using ClipboardGet = input_variants::ClipboardGet;
  using SelectDisplay = input_variants::SelectDisplay;
  using SetQuality = input_variants::SetQuality;

  using Variant = std::variant<MouseMove, MouseDown, MouseUp, Wheel, KeyDown, KeyUp, Hotkey, ClipboardSet,
               ClipboardGet, SelectDisplay, SetQuality>;
  Variant value;

  InputEvent() : value(std::in_place_index<0>) {}
  // From any one variant: InputEvent m = InputEvent::...{...};
  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, InputEvent> &&
             std::is_constructible_v<Variant, V &&>)
  InputEvent(V&& v) : value(std::forward<V>(v)) {}  // NOLINT(implicit)

  // The compact JSON text; never fails.
  std::string serialize() const;
  // From the bytes of an input frame's payload: one JSON value, only white space around it.
  static orvanel::Result<InputEvent> deserialize(std::string_view text);
  // From the JSON arguments of the page's send_input command (an object with member "event").
  // The error is the complete refusal text, e.g.
  // "invalid args `event` for command `send_input`: missing field `y`".
  static orvanel::Result<InputEvent> from_command(const json::Value& args);

  void to_json(json::Writer& w) const;
  static orvanel::Result<InputEvent> from_json(const json::Value& v, const json::Path& at);
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

}  // namespace orvanel_protocol::messages
