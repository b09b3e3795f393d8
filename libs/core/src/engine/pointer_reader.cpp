/*
 * Asks the X server for the pointer's place in two halves, sending and collecting, so the round
 * trip can overlap other work. `pending` links them: ask() stores a cookie there and position()
 * takes it out, or sends and waits when there is none.
 */
#include "pointer_reader.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace orvanel_core::engine::detail {

struct PointerReader::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  std::optional<xcb_query_pointer_cookie_t> pending;
  ~Impl() {
    // Also closes the connection on open()'s early returns, since xcb wants a failed connection
    // disconnected too.
    if (conn) xcb_disconnect(conn);
  }
};

PointerReader::PointerReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PointerReader::~PointerReader() = default;

std::unique_ptr<PointerReader> PointerReader::open() {
  int screen_number = 0;
  auto impl = std::make_unique<Impl>();
  impl->conn = xcb_connect(nullptr, &screen_number);
  if (!impl->conn || xcb_connection_has_error(impl->conn)) return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  // With DISPLAY ":0.1" `screen_number` is 1, so one step reaches the second screen's root.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  impl->root = it.data->root;
  return std::unique_ptr<PointerReader>(new PointerReader(std::move(impl)));
}

void PointerReader::ask() {
  if (xcb_connection_has_error(impl_->conn)) return;
  if (impl_->pending) xcb_discard_reply(impl_->conn, impl_->pending->sequence);  // never taken: stale now
  impl_->pending = xcb_query_pointer(impl_->conn, impl_->root);
  // Without the flush the request could sit in xcb's buffer until position() waits for it.
  xcb_flush(impl_->conn);
}

std::optional<std::pair<std::int32_t, std::int32_t>> PointerReader::position() {
  if (xcb_connection_has_error(impl_->conn)) return std::nullopt;
  // The exchange empties `pending`, as a cookie's reply can be collected only once.
  const xcb_query_pointer_cookie_t cookie =
      impl_->pending ? *std::exchange(impl_->pending, std::nullopt) : xcb_query_pointer(impl_->conn, impl_->root);
  auto* reply = xcb_query_pointer_reply(impl_->conn, cookie, nullptr);
  if (!reply) return std::nullopt;
  std::pair<std::int32_t, std::int32_t> p{reply->root_x, reply->root_y};
  std::free(reply);
  return p;
}

}  // namespace orvanel_core::engine::detail
