// The owner of CLIPBOARD for texts this process sets: one thread with its own xcb connection,
// answering SelectionRequest events until another program takes the selection.

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "clipboard_xcb.hpp"
#include "orvanel_core/input/clipboard.hpp"
#include "orvanel_core/log/log.hpp"
#include "utf8.hpp"

namespace orvanel_core::input {
namespace {

using Clock = std::chrono::steady_clock;
using detail::XcbPtr;

// Texts above this size go out in INCR chunks of kIncrChunk bytes; both stay well below the
// core protocol's request limit.
constexpr std::size_t kIncrThreshold = 128 * 1024;
constexpr std::size_t kIncrChunk = 64 * 1024;
// An INCR transfer whose requestor has not taken a chunk for this long is abandoned.
constexpr auto kIncrStall = std::chrono::seconds(10);

std::uint8_t event_type(const xcb_generic_event_t& ev) { return ev.response_type & 0x7fU; }

// One running INCR transfer to a requestor's property.
struct Transfer {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  Clock::time_point last_activity;
};

class Owner {
 public:
  // Opens the connection and starts the thread; null when there is no display.
  static std::unique_ptr<Owner> start(std::string display_name) {
    detail::XcbDisplay display = detail::connect_display();
    if (!display.conn) return nullptr;
    xcb_connection_t* c = display.conn.get();
    const detail::ClipboardAtoms atoms = detail::intern_clipboard_atoms(c);
    const xcb_atom_t wake = detail::intern_atom(c, "ORVANEL_CLIPBOARD_WAKE");
    if (!atoms.ok() || wake == XCB_ATOM_NONE) return nullptr;
    const xcb_window_t window = detail::create_hidden_window(c, display.root);
    xcb_flush(c);
    return std::unique_ptr<Owner>(new Owner(std::move(display), atoms, wake, window, std::move(display_name)));
  }

  ~Owner() {
    stopping_ = true;
    // A client message to our own window wakes the thread out of xcb_wait_for_event.
    xcb_client_message_event_t msg{};
    msg.response_type = XCB_CLIENT_MESSAGE;
    msg.format = 32;
    msg.window = window_;
    msg.type = wake_;
    xcb_send_event(conn(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&msg));
    xcb_flush(conn());
    if (thread_.joinable()) thread_.join();
  }

  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  bool usable(const std::string& display_name) const {
    return display_name == display_name_ && xcb_connection_has_error(conn()) == 0 && !ended_;
  }

  // Stores the text and takes the selection; true when the server reports us as its owner.
  bool take(std::string text) {
    // Held across the round trip, so a stale SelectionClear handled meanwhile cannot drop the
    // new text (on_clear asks the server under the same lock).
    std::lock_guard lock(mu_);
    text_ = std::make_shared<const std::string>(std::move(text));
    xcb_set_selection_owner(conn(), window_, atoms_.clipboard, XCB_CURRENT_TIME);
    const auto cookie = xcb_get_selection_owner(conn(), atoms_.clipboard);
    XcbPtr<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(conn(), cookie, nullptr));
    return reply && reply->owner == window_;
  }

 private:
  Owner(detail::XcbDisplay display, detail::ClipboardAtoms atoms, xcb_atom_t wake, xcb_window_t window,
        std::string display_name)
      : display_(std::move(display)),
        atoms_(atoms),
        wake_(wake),
        window_(window),
        display_name_(std::move(display_name)) {
    thread_ = std::thread([this] { run(); });
  }

  xcb_connection_t* conn() const { return display_.conn.get(); }

  void run() {
    // xcb_wait_for_event is woken by events that another thread's reply wait reads off the
    // socket too, so take() may talk to the server from the caller's thread.
    while (!stopping_) {
      XcbPtr<xcb_generic_event_t> ev(xcb_wait_for_event(conn()));
      if (!ev) break;  // the connection is gone
      switch (event_type(*ev)) {
        case XCB_SELECTION_REQUEST:
          on_request(*reinterpret_cast<const xcb_selection_request_event_t*>(ev.get()));
          break;
        case XCB_PROPERTY_NOTIFY:
          on_property(*reinterpret_cast<const xcb_property_notify_event_t*>(ev.get()));
          break;
        case XCB_SELECTION_CLEAR:
          on_clear();
          break;
        default:
          break;  // errors of requests to vanished requestors, our wake-up message
      }
      prune_stalled();
      xcb_flush(conn());
    }
    ended_ = true;
  }

  std::shared_ptr<const std::string> current_text() {
    std::lock_guard lock(mu_);
    return text_;
  }

  void on_request(const xcb_selection_request_event_t& req) {
    // Obsolete requestors pass no property; the target's name then serves as one.
    const xcb_atom_t property = req.property == XCB_ATOM_NONE ? req.target : req.property;
    bool served = false;
    auto text = current_text();
    if (req.selection == atoms_.clipboard && req.owner == window_ && text) {
      if (req.target == atoms_.targets) {
        const std::array<xcb_atom_t, 4> targets{atoms_.targets, atoms_.utf8_string, atoms_.text,
                                                XCB_ATOM_STRING};
        xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                            targets.size(), targets.data());
        served = true;
      } else if (req.target == atoms_.utf8_string || req.target == atoms_.text) {
        send_data(req.requestor, property, atoms_.utf8_string, std::move(text));
        served = true;
      } else if (req.target == XCB_ATOM_STRING) {
        send_data(req.requestor, property, XCB_ATOM_STRING,
                  std::make_shared<const std::string>(detail::utf8_to_latin1(*text)));
        served = true;
      }
    }
    xcb_selection_notify_event_t note{};
    note.response_type = XCB_SELECTION_NOTIFY;
    note.time = req.time;
    note.requestor = req.requestor;
    note.selection = req.selection;
    note.target = req.target;
    note.property = served ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(conn(), 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&note));
  }

  void send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                 std::shared_ptr<const std::string> data) {
    if (data->size() <= kIncrThreshold) {
      xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<std::uint32_t>(data->size()), data->data());
      return;
    }
    // INCR: announce the size; each deletion of the property by the requestor asks for the next
    // chunk, and an empty chunk ends the transfer.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn(), requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
    xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    transfers_[{requestor, property}] = Transfer{type, std::move(data), 0, Clock::now()};
  }

  void on_property(const xcb_property_notify_event_t& ev) {
    if (ev.state != XCB_PROPERTY_DELETE) return;
    auto it = transfers_.find({ev.window, ev.atom});
    if (it == transfers_.end()) return;
    Transfer& t = it->second;
    const std::size_t n = std::min(kIncrChunk, t.data->size() - t.offset);
    xcb_change_property(conn(), XCB_PROP_MODE_REPLACE, ev.window, ev.atom, t.type, 8,
                        static_cast<std::uint32_t>(n), t.data->data() + t.offset);
    t.last_activity = Clock::now();
    if (n == 0) {
      const std::uint32_t none = 0;
      xcb_change_window_attributes(conn(), ev.window, XCB_CW_EVENT_MASK, &none);
      transfers_.erase(it);
      return;
    }
    t.offset += n;
  }

  void on_clear() {
    // A clear may be stale when take() has just won the selection back: ask the server.
    std::lock_guard lock(mu_);
    const auto cookie = xcb_get_selection_owner(conn(), atoms_.clipboard);
    XcbPtr<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(conn(), cookie, nullptr));
    if (reply && reply->owner != window_) text_.reset();
  }

  void prune_stalled() {
    const auto now = Clock::now();
    std::erase_if(transfers_, [now](const auto& kv) { return now - kv.second.last_activity > kIncrStall; });
  }

  detail::XcbDisplay display_;
  detail::ClipboardAtoms atoms_;
  xcb_atom_t wake_;
  xcb_window_t window_;
  std::string display_name_;
  std::mutex mu_;
  std::shared_ptr<const std::string> text_;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;  // owner thread only
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// The one owner of this process, replaced when DISPLAY changes or its connection broke.
class OwnerSlot {
 public:
  bool set(std::string text) {
    std::lock_guard lock(mu_);
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr) {
      owner_.reset();
      return false;
    }
    std::string name(env);
    if (!owner_ || !owner_->usable(name)) {
      owner_.reset();
      owner_ = Owner::start(name);
      if (!owner_) return false;
    }
    const bool ok = owner_->take(std::move(text));
    if (!ok) ORVANEL_WARN("input", "could not take the clipboard selection");
    return ok;
  }

 private:
  std::mutex mu_;
  std::unique_ptr<Owner> owner_;
};

// Never destroyed: joining the owner thread during static destruction could wait on a stuck
// connection, and the selection goes with the process anyway.
OwnerSlot& owner_slot() {
  static OwnerSlot* const slot = new OwnerSlot;  // NOLINT(cppcoreguidelines-owning-memory)
  return *slot;
}

}  // namespace

bool set_clipboard_text(std::string text) { return owner_slot().set(std::move(text)); }

}  // namespace orvanel_core::input
