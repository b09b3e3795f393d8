#pragma once
// xcb plumbing shared by the clipboard reader and the clipboard owner.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace orvanel_core::input::detail {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Replies and events are malloc'ed by xcb.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)
};
template <class T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// A connection to the display named by DISPLAY and its default screen's root, or a null
// connection when there is no reachable display.
struct XcbDisplay {
  XcbConnection conn;
  xcb_window_t root = XCB_WINDOW_NONE;
};
XcbDisplay connect_display();

// The atom of `name` (created when missing), or XCB_ATOM_NONE on failure.
xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name);

// An unmapped input-only window that listens to property changes on itself.
xcb_window_t create_hidden_window(xcb_connection_t* c, xcb_window_t root);

// The atoms the clipboard speaks.
struct ClipboardAtoms {
  xcb_atom_t clipboard = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t text = XCB_ATOM_NONE;
  xcb_atom_t targets = XCB_ATOM_NONE;
  xcb_atom_t incr = XCB_ATOM_NONE;
  bool ok() const {
    return clipboard != XCB_ATOM_NONE && utf8_string != XCB_ATOM_NONE && text != XCB_ATOM_NONE &&
           targets != XCB_ATOM_NONE && incr != XCB_ATOM_NONE;
  }
};
ClipboardAtoms intern_clipboard_atoms(xcb_connection_t* c);

}  // namespace orvanel_core::input::detail
