/*
 * Prepares what a clipboard client needs from the X server: a connection with its root window, the
 * atoms and an invisible window. connect_display comes first, since the others work on its
 * connection. Atom lookups wait for the server, while window creation is only queued until a flush
 * or a later wait for a reply.
 */
#include "clipboard_xcb.hpp"

#include <array>

namespace orvanel_core::input::detail {

XcbDisplay connect_display() {
  int screen_number = 0;
  XcbConnection conn(xcb_connect(nullptr, &screen_number));
  // xcb_connect returns an object even when it fails, so the error state decides; the smart
  // pointer still disconnects it.
  if (!conn || xcb_connection_has_error(conn.get()) != 0) return {};
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  // A DISPLAY of ":0.1" gives screen number 1 and so one step.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0 || it.data == nullptr) return {};
  const xcb_window_t root = it.data->root;
  return XcbDisplay{std::move(conn), root};
}

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name) {
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t create_hidden_window(xcb_connection_t* c, xcb_window_t root) {
  const xcb_window_t w = xcb_generate_id(c);
  // Values must follow the order of the mask bits: override-redirect first, then the event mask.
  const std::array<std::uint32_t, 2> values{1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                    values.data());
  return w;
}

ClipboardAtoms intern_clipboard_atoms(xcb_connection_t* c) {
  // Send every request before waiting for the first reply.
  const std::array<std::string_view, 5> names{"CLIPBOARD", "UTF8_STRING", "TEXT", "TARGETS", "INCR"};
  std::array<xcb_intern_atom_cookie_t, 5> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
  }
  std::array<xcb_atom_t, 5> atoms{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  // Positional: the order of names must match the field order of ClipboardAtoms.
  return ClipboardAtoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4]};
}

}  // namespace orvanel_core::input::detail
