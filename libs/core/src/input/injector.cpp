#include "orvanel_core/input/injector.hpp"

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvanel_core/input/clipboard.hpp"
#include "orvanel_core/input/key_map.hpp"
#include "orvanel_core/input/keysym.hpp"
#include "orvanel_core/input/pointer_map.hpp"
#include "orvanel_core/input/spawn.hpp"
#include "xdo_device.hpp"

namespace orvanel_core::input {
namespace {

using orvanel_protocol::messages::InputEvent;
using detail::KeyAction;

constexpr int kWheelUp = 4;
constexpr int kWheelDown = 5;

std::string keysym_of(const KeyTarget& target) {
  if (const auto* named = std::get_if<NamedKey>(&target)) return std::string(keysym_name(*named));
  return character_keysym_name(std::get<char32_t>(target)).value_or(std::string());
}

orvanel::Status status_of(std::string_view label, const std::string& error) {
  if (error.empty()) return {};
  return orvanel::make_error(label, error);
}

const std::string& meta() {
  static const std::string name(keysym_name(NamedKey::Meta));
  return name;
}

}  // namespace

orvanel::Result<InputInjector> InputInjector::create(std::uint32_t width, std::uint32_t height) {
  auto device = detail::XdoDevice::open();
  if (!device) return orvanel::Error{"input injector: cannot open the X display"};
  InputInjector injector(std::move(device));
  injector.width = std::max<std::uint32_t>(width, 1);
  injector.height = std::max<std::uint32_t>(height, 1);
  return injector;
}

InputInjector::InputInjector(std::unique_ptr<detail::XdoDevice> device) : device_(std::move(device)) {}

InputInjector::InputInjector(InputInjector&& other) noexcept
    : origin_x(other.origin_x),
      origin_y(other.origin_y),
      width(other.width),
      height(other.height),
      device_(std::move(other.device_)),
      held_keys_(std::move(other.held_keys_)),
      held_buttons_(std::move(other.held_buttons_)) {
  other.held_keys_.clear();
  other.held_buttons_.clear();
}

InputInjector& InputInjector::operator=(InputInjector&& other) noexcept {
  if (this != &other) {
    release_everything();
    origin_x = other.origin_x;
    origin_y = other.origin_y;
    width = other.width;
    height = other.height;
    device_ = std::move(other.device_);
    held_keys_ = std::move(other.held_keys_);
    held_buttons_ = std::move(other.held_buttons_);
    other.held_keys_.clear();
    other.held_buttons_.clear();
  }
  return *this;
}

InputInjector::~InputInjector() { release_everything(); }

void InputInjector::release_everything() {
  if (!device_) return;
  // libxdo's teardown releases nothing: a session that ends mid-keystroke must not leave a
  // modifier or a button down on the host.
  for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it) {
    (void)device_->key(*it, KeyAction::Release);
  }
  held_keys_.clear();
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
  if (button > 2) return orvanel::Error{"unknown mouse button " + std::to_string(button)};
  // DOM 0 left, 1 middle, 2 right are X buttons 1, 2, 3.
  const int x_button = button + 1;
  const std::string error = device_->button(x_button, down);
  if (error.empty()) {
    std::erase(held_buttons_, x_button);
    if (down) held_buttons_.push_back(x_button);
  }
  return status_of(down ? "mouse down" : "mouse up", error);
}

orvanel::Status InputInjector::wheel(float delta_y) {
  const std::int32_t n = wheel_steps(delta_y);
  const int button = n > 0 ? kWheelDown : kWheelUp;
  for (std::int32_t i = 0; i < std::abs(n); ++i) {
    const std::string error = device_->click(button);
    if (!error.empty()) return orvanel::make_error("scroll", error);
  }
  return {};
}

orvanel::Status InputInjector::key(const std::string& code, const std::string& key_text, bool down) {
  const auto target = map_key(code, key_text);
  if (!target) return {};
  const char* label = down ? "key down" : "key up";
  const std::string keysym = keysym_of(*target);
  if (keysym.empty()) return orvanel::make_error(label, "the character has no keysym");
  return status_of(label, down ? press(keysym) : release(keysym));
}

std::string InputInjector::press(const std::string& keysym) {
  std::string error = device_->key(keysym, KeyAction::Press);
  if (error.empty() && std::find(held_keys_.begin(), held_keys_.end(), keysym) == held_keys_.end()) {
    held_keys_.push_back(keysym);
  }
  return error;
}

std::string InputInjector::release(const std::string& keysym) {
  std::string error = device_->key(keysym, KeyAction::Release);
  if (error.empty()) std::erase(held_keys_, keysym);
  return error;
}

orvanel::Status InputInjector::hotkey(const std::string& name) {
  if (name == "win") {
    const std::string error = device_->key(meta(), KeyAction::Click);
    if (!error.empty()) return orvanel::make_error("win", error);
  } else if (name == "lock") {
    // Pressed in order, released in reverse; the first failing step ends the chord.
    const std::string l = character_keysym_name(U'l').value_or("l");
    for (const auto& step : {std::pair{&meta(), true}, std::pair{&l, true}, std::pair{&l, false},
                             std::pair{&meta(), false}}) {
      const std::string error = step.second ? press(*step.first) : release(*step.first);
      if (!error.empty()) return orvanel::make_error("chord", error);
    }
  } else if (name == "task_manager" || name == "ctrl_alt_del") {
    spawn_task_manager();
  }
  for (const NamedKey k : {NamedKey::Control, NamedKey::Shift, NamedKey::Alt, NamedKey::Meta}) {
    (void)release(std::string(keysym_name(k)));
  }
  return {};
}

}  // namespace orvanel_core::input
