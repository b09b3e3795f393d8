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

// A connection to the test's display; nullptr when the X server turned it away every time (a
// loaded X server may refuse a connection for a moment, so it is asked again a few times).
inline xcb_connection_t* connect_display() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) return c;
    xcb_disconnect(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

inline bool query_pointer(xcb_connection_t* c, std::pair<int, int>& at) {
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
  if (!reply) return false;
  at = {reply->root_x, reply->root_y};
  std::free(reply);
  return true;
}

// The pointer's position on the root window; (-1, -1) when the X server cannot be asked.
inline std::pair<int, int> pointer_position() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    xcb_connection_t* c = connect_display();
    if (!c) break;
    std::pair<int, int> at;
    const bool asked = query_pointer(c, at);
    xcb_disconnect(c);
    if (asked) return at;
  }
  return {-1, -1};
}

// Moves the pointer to (x, y) and reads it back there; false when the X server would not let
// it be placed (the test cannot then tell whether anything else moved it).
[[nodiscard]] inline bool place_pointer(int x, int y) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    xcb_connection_t* c = connect_display();
    if (!c) return false;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    std::pair<int, int> at{-1, -1};
    const bool placed = query_pointer(c, at) && at == std::pair<int, int>{x, y};  // a round trip: the warp is done
    xcb_disconnect(c);
    if (placed) return true;
  }
  return false;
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
