#pragma once
// The X pointer of the test's display, read and placed through a connection of the test's own.
// Input reaches the X server from the engine's input thread, so a test waits for the pointer to
// arrive rather than reading it once.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

namespace orvanel_core::engine::test {

// The pointer's position on the root window; (-1, -1) when the X server cannot be asked.
inline std::pair<int, int> pointer_position() {
  // A loaded X server may turn a connection away for a moment: ask again a few times.
  for (int attempt = 0; attempt < 50; ++attempt) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
      auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
      if (reply) {
        std::pair<int, int> p{reply->root_x, reply->root_y};
        std::free(reply);
        xcb_disconnect(c);
        return p;
      }
    }
    xcb_disconnect(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {-1, -1};
}

inline void place_pointer(int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: the warp is done
  xcb_disconnect(c);
}

// Whether the pointer is at `target` within `limit`.
inline bool pointer_reaches(std::pair<int, int> target, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pointer_position() == target) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orvanel_core::engine::test
