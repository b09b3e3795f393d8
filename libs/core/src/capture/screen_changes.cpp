#include "orvanel_core/capture/screen_changes.hpp"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvanel_core::capture {

struct ScreenChanges::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_damage_damage_t damage = 0;
  std::uint8_t notify_event = 0;  // the response type of DamageNotify on this server
  bool first = true;
  ~Impl() {
    if (conn) xcb_disconnect(conn);
  }
};

ScreenChanges::ScreenChanges(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenChanges::~ScreenChanges() = default;

std::unique_ptr<ScreenChanges> ScreenChanges::open() {
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  impl->conn = xcb_connect(nullptr, &screen_number);
  if (!impl->conn || xcb_connection_has_error(impl->conn)) return nullptr;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(impl->conn, &xcb_damage_id);
  if (!ext || !ext->present) return nullptr;
  impl->notify_event = static_cast<std::uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY);
  // The version must be agreed before any other request of the extension.
  auto* version = xcb_damage_query_version_reply(impl->conn, xcb_damage_query_version(impl->conn, 1, 1), nullptr);
  if (!version) return nullptr;
  std::free(version);
  auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  impl->damage = xcb_generate_id(impl->conn);
  // One report each time the damage goes from empty to not empty; take() empties it again.
  if (auto* error = xcb_request_check(impl->conn, xcb_damage_create_checked(impl->conn, impl->damage, it.data->root,
                                                                            XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
    std::free(error);
    return nullptr;
  }
  return std::unique_ptr<ScreenChanges>(new ScreenChanges(std::move(impl)));
}

bool ScreenChanges::take() {
  if (xcb_connection_has_error(impl_->conn)) return true;
  bool reported = std::exchange(impl_->first, false);
  // Only damage reports (and errors) come on this connection; with one report until the damage
  // is emptied, the queue holds at most a few events.
  while (xcb_generic_event_t* event = xcb_poll_for_event(impl_->conn)) {
    if ((event->response_type & 0x7f) == impl_->notify_event) reported = true;
    std::free(event);
  }
  if (reported) {
    xcb_damage_subtract(impl_->conn, impl_->damage, XCB_NONE, XCB_NONE);
    xcb_flush(impl_->conn);
  }
  return reported;
}

bool same_picture(const I420Picture& a, const I420Picture& b) {
  // memcmp stops at the first difference: a changed picture costs a fraction of a still one.
  return a.width == b.width && a.height == b.height && a.data.size() == b.data.size() &&
         std::memcmp(a.data.data(), b.data.data(), a.data.size()) == 0;
}

}  // namespace orvanel_core::capture
