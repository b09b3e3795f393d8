/*
 * Carries out a viewer's input events on the X display and keeps track of what it holds down.
 * apply() picks a handler by event type: positions are mapped through the origin and size fields,
 * keys become keysyms that the KeyTyper presses under an id, and hotkeys run fixed sequences. Held
 * keys live in keys_ and held buttons in held_buttons_; both have to be released through the
 * device that pressed them, so destruction and move assignment do that before the device goes.
 * Device errors are strings, empty on success, and turn into a labelled Status.
 */
#include "orvanel_core/input/injector.hpp"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvanel_core/input/clipboard.hpp"
#include "orvanel_core/input/key_map.hpp"
#include "orvanel_core/input/keysym.hpp"
#include "orvanel_core/input/pointer_map.hpp"
#include "orvanel_core/input/spawn.hpp"
#include "key_typer.hpp"
#include "xdo_device.hpp"

namespace orvanel_core::input {
namespace {

using orvanel_protocol::messages::InputEvent;

// X reports a wheel step as a click of a button, 4 for up and 5 for down.
constexpr int kWheelUp = 4;
constexpr int kWheelDown = 5;

// Returns 0 for a character without a keysym, which key() reports as an error. The second get is
// valid because a target is either a NamedKey or a character.
std::uint32_t keysym_of(const KeyTarget& target) {
  if (const auto* named = std::get_if<NamedKey>(&target)) {
    return detail::XKeyboard::keysym(std::string(keysym_name(*named)));
  }
  return character_keysym(std::get<char32_t>(target)).value_or(0);
}

std::uint32_t named(NamedKey key) { return detail::XKeyboard::keysym(std::string(keysym_name(key))); }

orvanel::Status status_of(std::string_view label, const std::string& error) {
  if (error.empty()) return {};
  return orvanel::make_error(label, error);
}

// Ids of the keys the injector presses for a hotkey, apart from the viewer's key codes.
constexpr const char* kHotkeyMeta = " hotkey Meta";
// The leading space sets these ids apart, since browser codes such as KeyL contain none.
constexpr const char* kHotkeyL = " hotkey l";

}  // namespace

orvanel::Result<InputInjector> InputInjector::create(std::uint32_t width, std::uint32_t height) {
  auto device = detail::XdoDevice::open();
  if (!device) return orvanel::Error{"input injector: cannot open the X display"};
  InputInjector injector(std::move(device));
  // A zero size becomes 1, so the mapped area has at least one pixel.
  injector.width = std::max<std::uint32_t>(width, 1);
  injector.height = std::max<std::uint32_t>(height, 1);
  return injector;
}

// keys_ is built from the device's keyboard, so device_ must be declared, and thereby initialised,
// before it.
InputInjector::InputInjector(std::unique_ptr<detail::XdoDevice> device)
    : device_(std::move(device)), keys_(std::make_unique<detail::KeyTyper>(device_->keyboard())) {}

InputInjector::InputInjector(InputInjector&& other) noexcept
    : origin_x(other.origin_x),
      origin_y(other.origin_y),
      width(other.width),
      height(other.height),
      device_(std::move(other.device_)),
      keys_(std::move(other.keys_)),
      held_buttons_(std::move(other.held_buttons_)) {
  // A moved-from vector has no guaranteed content. Cleared, and with its device gone, the source
  // has nothing to release.
  other.held_buttons_.clear();
}

InputInjector& InputInjector::operator=(InputInjector&& other) noexcept {
  if (this != &other) {
    // Runs while the old device is still open, as the keys and buttons held here are down on that
    // connection.
    release_everything();
    origin_x = other.origin_x;
    origin_y = other.origin_y;
    width = other.width;
    height = other.height;
    // The typer works on the old device's keyboard, so it goes before the device is replaced.
    keys_.reset();
    device_ = std::move(other.device_);
    keys_ = std::move(other.keys_);
    held_buttons_ = std::move(other.held_buttons_);
    other.held_buttons_.clear();
  }
  return *this;
}

InputInjector::~InputInjector() { release_everything(); }

void InputInjector::release_everything() {
  // A moved-from injector has no device, and what it held now belongs to the new owner.
  if (!device_) return;
  // Closing the connection releases nothing: a session that ends mid-keystroke must not leave a
  // modifier (AltGr pressed for a character included) or a button down on the host.
  if (keys_) keys_->release_all();
  for (const int button : held_buttons_) (void)device_->button(button, false);
  held_buttons_.clear();
}

orvanel::Status InputInjector::apply(const InputEvent& event) {
  if (!device_) return orvanel::Error{"input injector: moved from"};
  return std::visit(
      [this](const auto& e) -> orvanel::Status {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, InputEvent::MouseMove>) {
          return move_pointer(e.x, e.y);
        } else if constexpr (std::is_same_v<T, InputEvent::MouseDown>) {
          return mouse_button(e.button, true);
        } else if constexpr (std::is_same_v<T, InputEvent::MouseUp>) {
          return mouse_button(e.button, false);
        } else if constexpr (std::is_same_v<T, InputEvent::Wheel>) {
          return wheel(e.delta_y);
        } else if constexpr (std::is_same_v<T, InputEvent::KeyDown>) {
          return key(e.code, e.key, true);
        } else if constexpr (std::is_same_v<T, InputEvent::KeyUp>) {
          return key(e.code, e.key, false);
        } else if constexpr (std::is_same_v<T, InputEvent::Hotkey>) {
          return hotkey(e.name);
        } else if constexpr (std::is_same_v<T, InputEvent::ClipboardSet>) {
          (void)set_clipboard_text(e.text);  // failures are ignored
          return {};
        } else {
          return {};  // clipboard_get, select_display, set_quality: the engine's business
        }
      },
      event.value);
}

std::optional<std::string> InputInjector::read_clipboard() { return read_clipboard_text(); }

orvanel::Status InputInjector::move_pointer(float x, float y) {
  const std::int32_t px = map_axis(x, width, origin_x);
  const std::int32_t py = map_axis(y, height, origin_y);
  return status_of("mouse move", device_->move_pointer(px, py));
}

orvanel::Status InputInjector::mouse_button(std::uint8_t button, bool down) {
  // Rejected before the device is touched, so an unknown button is never recorded as held.
  if (button > 2) return orvanel::Error{"unknown mouse button " + std::to_string(button)};
  // DOM 0 left, 1 middle, 2 right are X buttons 1, 2, 3.
  const int x_button = button + 1;
  const std::string error = device_->button(x_button, down);
  if (error.empty()) {
    // Erasing first keeps a repeated press from being listed twice. After a failed release the
    // button stays listed, and release_everything tries it again.
    std::erase(held_buttons_, x_button);
    if (down) held_buttons_.push_back(x_button);
  }
  return status_of(down ? "mouse down" : "mouse up", error);
}

orvanel::Status InputInjector::wheel(float delta_y) {
  const std::int32_t n = wheel_steps(delta_y);
  // The sign gives the direction and the size the number of clicks: -2 clicks button 4 twice, and
  // 0 clicks nothing.
  const int button = n > 0 ? kWheelDown : kWheelUp;
  for (std::int32_t i = 0; i < std::abs(n); ++i) {
    const std::string error = device_->click(button);
    if (!error.empty()) return orvanel::make_error("scroll", error);
  }
  return {};
}

orvanel::Status InputInjector::key(const std::string& code, const std::string& key_text, bool down) {
  const char* label = down ? "key down" : "key up";
  // The key named by its code goes up as it went down, whatever its release says it types.
  if (!down && !code.empty() && keys_->holds(code)) return status_of(label, keys_->release(code));
  const auto target = map_key(code, key_text);
  // A key without a mapping is ignored and counts as success.
  if (!target) return {};
  const std::uint32_t keysym = keysym_of(*target);
  if (keysym == 0) return orvanel::make_error(label, "the character has no keysym");
  // Without a code the keysym serves as the id, so a space goes by "keysym 32" and its release
  // finds the same entry.
  const std::string id = code.empty() ? "keysym " + std::to_string(keysym) : code;
  if (!down) return status_of(label, keys_->release(id));
  // Characters and named keys take different paths: typing a character can also involve modifiers
  // such as AltGr, which the typer must undo on release.
  const bool character = std::holds_alternative<char32_t>(*target);
  return status_of(label, character ? keys_->press_character(id, keysym) : keys_->press_named(id, keysym));
}

// Names match exactly. An unknown name presses nothing but still reaches the modifier release at
// the end and succeeds.
orvanel::Status InputInjector::hotkey(const std::string& name) {
  const std::uint32_t meta = named(NamedKey::Meta);
  if (name == "win") {
    std::string error = keys_->press_named(kHotkeyMeta, meta);
    // A failed press leaves nothing to release, so the release runs only after success.
    if (error.empty()) error = keys_->release(kHotkeyMeta);
    if (!error.empty()) return orvanel::make_error("win", error);
  } else if (name == "lock") {
    // Pressed in order, released in reverse; the first failing step ends the chord.
    const std::uint32_t l = character_keysym(U'l').value_or(0);
    for (const auto& [id, keysym, down] : {std::tuple{kHotkeyMeta, meta, true}, std::tuple{kHotkeyL, l, true},
                                           std::tuple{kHotkeyL, l, false}, std::tuple{kHotkeyMeta, meta, false}}) {
      const std::string error = down ? keys_->press_named(id, keysym) : keys_->release(id);
      if (!error.empty()) return orvanel::make_error("chord", error);
    }
  } else if (name == "task_manager" || name == "ctrl_alt_del") {
    // Starts a program in place of sending the key chord to the host.
    spawn_task_manager();
  }
  // Releasing by keysym rather than by id lets go of a modifier whatever code the viewer pressed
  // it with.
  for (const NamedKey k : {NamedKey::Control, NamedKey::Shift, NamedKey::Alt, NamedKey::Meta}) {
    keys_->release_keysym(named(k));
  }
  // AltGr too, when a key the viewer still holds had it pressed.
  keys_->release_keysym(detail::XKeyboard::keysym("ISO_Level3_Shift"));
  return {};
}

}  // namespace orvanel_core::input
