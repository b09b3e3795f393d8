// Any payload either reads as an InputEvent that writes and reads back unchanged (when its
// floats are finite), or is refused with an error text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "orvanel_protocol/json/parse.hpp"
#include "orvanel_protocol/messages/input_event.hpp"

namespace {

using orvanel_protocol::messages::InputEvent;

bool finite(const InputEvent& e) {
  if (auto* m = std::get_if<InputEvent::MouseMove>(&e.value)) return std::isfinite(m->x) && std::isfinite(m->y);
  if (auto* w = std::get_if<InputEvent::Wheel>(&e.value))
    return std::isfinite(w->delta_x) && std::isfinite(w->delta_y);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto e = InputEvent::deserialize(text);
  if (orvanel_protocol::json::parse(text).ok()) {
    // The page's command path reads the same value by the same rules.
    auto args = orvanel_protocol::json::parse("{\"event\":" + std::string(text) + "\n}");
    if (args) {  // fails only when the value nests as deep as the reader allows
      auto c = InputEvent::from_command(*args);
      if (c.ok() != e.ok()) std::abort();
    }
  }
  if (!e) {
    if (e.error().empty()) std::abort();
    return 0;
  }
  if (!finite(*e)) return 0;
  auto back = InputEvent::deserialize(e->serialize());
  if (!back || !(*back == *e)) std::abort();
  return 0;
}
