// The input queue's sink on the desktop: each event replayed through the injector, onto the
// captured monitor. Kept apart from the queue, which needs nothing of the X server.

#include "orvanel_core/input/input_queue.hpp"

namespace orvanel_core::input {

void InjectorSink::apply(const orvanel_protocol::messages::InputEvent& event, const InputTarget& target) {
  injector_.origin_x = target.x;
  injector_.origin_y = target.y;
  injector_.width = target.width == 0 ? 1 : target.width;
  injector_.height = target.height == 0 ? 1 : target.height;
  (void)injector_.apply(event);
}

}  // namespace orvanel_core::input
