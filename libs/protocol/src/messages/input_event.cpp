/*
 * Converts input events between typed variants and internally tagged JSON, and takes one out of
 * the arguments of the send_input command. Each Schema names a variant's fields once, and the
 * shared tagged reader and writer walk that list, with kTags supplying the type names.
 * from_command reuses from_json and puts its own prefix before every refusal. A quality preset
 * travels as plain text and gets a level only through QualityPreset::parse.
 */
#include "orvanel_protocol/messages/input_event.hpp"

#include "messages/tagged.hpp"

namespace orvanel_protocol::messages {
namespace detail {

using E = InputEvent;

template <>
struct Schema<E::MouseMove> {
  static constexpr std::string_view what = "struct variant InputEvent::MouseMove";
  // S is a template parameter so that one list can serve both a const event being written and a
  // mutable one being filled. The order of the f calls is part of the format: it sets the member
  // order on output and the element order of the array form.
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("x", s.x, kRequired);
    f("y", s.y, kRequired);
  }
};
template <>
struct Schema<E::MouseDown> {
  static constexpr std::string_view what = "struct variant InputEvent::MouseDown";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("button", s.button, kRequired);
  }
};
template <>
struct Schema<E::MouseUp> {
  static constexpr std::string_view what = "struct variant InputEvent::MouseUp";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("button", s.button, kRequired);
  }
};
template <>
struct Schema<E::Wheel> {
  static constexpr std::string_view what = "struct variant InputEvent::Wheel";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("delta_x", s.delta_x, kRequired);
    f("delta_y", s.delta_y, kRequired);
  }
};
template <>
struct Schema<E::KeyDown> {
  static constexpr std::string_view what = "struct variant InputEvent::KeyDown";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("code", s.code, kRequired);
    f("key", s.key, kRequired);
  }
};
template <>
struct Schema<E::KeyUp> {
  static constexpr std::string_view what = "struct variant InputEvent::KeyUp";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("code", s.code, kRequired);
    f("key", s.key, kRequired);
  }
};
template <>
struct Schema<E::Hotkey> {
  static constexpr std::string_view what = "struct variant InputEvent::Hotkey";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("name", s.name, kRequired);
  }
};
template <>
struct Schema<E::ClipboardSet> {
  static constexpr std::string_view what = "struct variant InputEvent::ClipboardSet";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("text", s.text, kRequired);
  }
};
template <>
struct Schema<E::ClipboardGet> {
  static constexpr std::string_view what = "unit variant InputEvent::ClipboardGet";
  // With no fields, the written event holds just its type, and the array form may have nothing
  // after the tag.
  template <class S, class F>
  static void each(S&, F&&) {}
};
template <>
struct Schema<E::SelectDisplay> {
  static constexpr std::string_view what = "struct variant InputEvent::SelectDisplay";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("index", s.index, kRequired);
  }
};
template <>
struct Schema<E::SetQuality> {
  static constexpr std::string_view what = "struct variant InputEvent::SetQuality";
  template <class S, class F>
  static void each(S& s, F&& f) {
    f("preset", s.preset, kRequired);
  }
};

}  // namespace detail

namespace {

// Paired with the alternatives of value by position, since no Schema holds its own tag. A new
// variant needs its name at the matching index.
constexpr std::string_view kTags[] = {"mouse_move",    "mouse_down",     "mouse_up", "wheel",
                                      "key_down",      "key_up",         "hotkey",   "clipboard_set",
                                      "clipboard_get", "select_display", "set_quality"};

constexpr std::string_view kCommandRefusal = "invalid args `event` for command `send_input`: ";

}  // namespace

void InputEvent::to_json(json::Writer& w) const { detail::write_tagged(w, kTags, value); }

std::string InputEvent::serialize() const {
  json::Writer w;
  to_json(w);
  return std::move(w).take();
}

orvanel::Result<InputEvent> InputEvent::from_json(const json::Value& v, const json::Path& at) {
  auto r = detail::read_tagged<decltype(value)>(v, kTags, "internally tagged enum InputEvent", at);
  if (!r) return std::move(r).take_error();
  return InputEvent{std::move(r).value()};
}

orvanel::Result<InputEvent> InputEvent::deserialize(std::string_view text) {
  return json::read_text<InputEvent>(text);
}

orvanel::Result<InputEvent> InputEvent::from_command(const json::Value& args) {
  std::optional<json::Value> event;
  // Arguments that are not an object leave event empty and end in the missing-key refusal.
  if (args.is_object()) {
    for (const auto& m : args.members()) {
      if (m.name != "event") continue;
      // A repeat is refused even when both values are equal.
      if (event) return orvanel::Error{std::string(kCommandRefusal) + "duplicate key event"};
      event = m.value;
    }
  }
  if (!event)
    return orvanel::Error{std::string(kCommandRefusal) +
                          "command send_input missing required key event"};
  // The empty path makes positions relative to the event value, so a bad tag is reported at type,
  // not at event.type. A present null also gets here and fails as a wrong type, not as a missing
  // key.
  auto r = from_json(*event, json::Path{});
  if (!r) return orvanel::Error{std::string(kCommandRefusal) + r.error()};
  return r;
}

// Anything but low or high gives Medium, including empty or padded text.
QualityPreset QualityPreset::parse(std::string_view text) noexcept {
  auto equals_folded = [text](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      // Only the input is folded, so word must be lower case. The arithmetic does not depend on
      // the locale: 'O' is 79, and 79 - 65 + 97 = 111, which is 'o'.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (equals_folded("low")) return Low;
  if (equals_folded("high")) return High;
  return Medium;
}

}  // namespace orvanel_protocol::messages
