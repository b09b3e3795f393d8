/*
 * Fetches the clipboard as UTF-8 text over an X connection opened for that one read. It asks the
 * selection owner to place the text in a property of a hidden window, waits for the notify, then
 * takes the property whole or, after an INCR answer, chunk by chunk. All event waits share one
 * deadline, so a slow trickle of chunks cannot extend it. A refusal, a timeout and an unusable
 * type give nullopt, while an empty text gives an empty string.
 */
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "clipboard_xcb.hpp"
#include "orvanel_core/input/clipboard.hpp"
#include "utf8.hpp"

namespace orvanel_core::input {
namespace {

using Clock = std::chrono::steady_clock;
using detail::XcbPtr;

// The next event, waiting until `deadline` at most; null on timeout or a broken connection.
XcbPtr<xcb_generic_event_t> next_event(xcb_connection_t* c, Clock::time_point deadline) {
  for (;;) {
    // Events may already sit in xcb's queue, read off the socket along with a reply, so the queue
    // is checked before sleeping on the socket.
    if (xcb_generic_event_t* ev = xcb_poll_for_event(c)) return XcbPtr<xcb_generic_event_t>(ev);
    if (xcb_connection_has_error(c) != 0) return nullptr;
    // Rounding up keeps the last fraction: 0.4 ms left becomes 1, where truncation would give 0
    // and time out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max())));
  }
}

// Masks off the top bit, which marks events sent by another client: a SelectionNotify arrives as
// 159 and becomes 31.
std::uint8_t event_type(const xcb_generic_event_t& ev) { return ev.response_type & 0x7fU; }

// An empty chunk with ok set is a valid answer and ends an INCR transfer; ok unset means the read
// failed.
struct Chunk {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::string bytes;
  bool ok = false;
};

// Reads and deletes `property` of `window` whole.
Chunk take_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  // The length counts 4-byte units, hence the division. The server deletes the property only when
  // the reply carries all of it.
  const auto cookie = xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                       std::numeric_limits<std::uint32_t>::max() / 4);
  XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  Chunk chunk;
  if (!reply) return chunk;
  chunk.type = reply->type;
  const int len = xcb_get_property_value_length(reply.get());
  if (len > 0) {
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    chunk.bytes.assign(data, static_cast<std::size_t>(len));
  }
  chunk.ok = true;
  return chunk;
}

}  // namespace

std::optional<std::string> read_clipboard_text(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  detail::XcbDisplay display = detail::connect_display();
  if (!display.conn) return std::nullopt;
  xcb_connection_t* c = display.conn.get();
  const detail::ClipboardAtoms atoms = detail::intern_clipboard_atoms(c);
  const xcb_atom_t property = detail::intern_atom(c, "ORVANEL_CLIPBOARD_IN");
  if (!atoms.ok() || property == XCB_ATOM_NONE) return std::nullopt;
  const xcb_window_t window = detail::create_hidden_window(c, display.root);
  xcb_convert_selection(c, window, atoms.clipboard, atoms.utf8_string, property, XCB_CURRENT_TIME);
  xcb_flush(c);

  // The owner answers with SelectionNotify; property None means it refused (or no owner).
  for (;;) {
    auto ev = next_event(c, deadline);
    if (!ev) return std::nullopt;
    if (event_type(*ev) != XCB_SELECTION_NOTIFY) continue;
    const auto* sn = reinterpret_cast<const xcb_selection_notify_event_t*>(ev.get());
    if (sn->requestor != window || sn->selection != atoms.clipboard) continue;
    if (sn->property == XCB_ATOM_NONE) return std::nullopt;
    break;
  }

  Chunk first = take_property(c, window, property);
  if (!first.ok) return std::nullopt;
  std::string text;
  xcb_atom_t type = first.type;
  if (first.type == atoms.incr) {
    // Deleting the INCR property asked for the first chunk; each chunk we delete asks for the
    // next, and an empty chunk ends the transfer.
    xcb_flush(c);
    // If no chunk brings data the type stays None, which the checks below accept for an empty
    // text.
    type = XCB_ATOM_NONE;
    for (;;) {
      auto ev = next_event(c, deadline);
      if (!ev) return std::nullopt;
      if (event_type(*ev) != XCB_PROPERTY_NOTIFY) continue;
      const auto* pn = reinterpret_cast<const xcb_property_notify_event_t*>(ev.get());
      // Our own deletions raise PropertyNotify too, so only a new value counts as a chunk.
      if (pn->window != window || pn->atom != property || pn->state != XCB_PROPERTY_NEW_VALUE) {
        continue;
      }
      Chunk chunk = take_property(c, window, property);
      xcb_flush(c);
      if (!chunk.ok) return std::nullopt;
      if (chunk.bytes.empty()) break;
      type = chunk.type;
      text += chunk.bytes;
    }
  } else {
    text = std::move(first.bytes);
  }

  // An owner may answer with STRING although UTF8_STRING was asked for, so the type it reports
  // decides the decoding.
  if (type == XCB_ATOM_STRING) return detail::latin1_to_utf8(text);
  if (type != atoms.utf8_string && !text.empty()) return std::nullopt;
  if (!detail::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace orvanel_core::input
