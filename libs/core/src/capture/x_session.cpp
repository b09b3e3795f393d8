/*
 * Opens an X connection and reads the monitor list and pictures of the root window through it.
 * open() runs setup(), which settles the pixel layout and whether RandR and MIT-SHM can be used;
 * later calls rely on those flags. grab() tries the shared segment first and falls back to a
 * GetImage reply, remembering the rectangle only when shared memory served it.
 * monitors_and_last_image() asks for that rectangle again together with the monitor list. Pictures
 * are not copied: they point into the segment or the kept reply, so a later grab may overwrite or
 * free them.
 */
#include "x_session.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <string>

namespace orvanel_core::capture::detail {
namespace {

// Owns a reply that xcb allocated with malloc. Copying is deleted because two owners would free
// the same block; a null pointer is fine, since free ignores it.
template <class T>
struct Freed {
  T* p;
  explicit Freed(T* ptr) : p(ptr) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

std::string connection_error(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "X connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "X extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "X request too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot open display (DISPLAY not usable)";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "cannot open display (no such screen)";
    default: return "X connection error " + std::to_string(code);
  }
}

// The table is indexed by the core protocol's codes, 1 to 17: code 8 gives "X error 8 (BadMatch)".
// Extension errors have higher codes and are reported by number alone.
std::string x_error(const xcb_generic_error_t* e) {
  static constexpr const char* kNames[] = {"",         "BadRequest", "BadValue",    "BadWindow", "BadPixmap",
                                           "BadAtom",  "BadCursor",  "BadFont",     "BadMatch",  "BadDrawable",
                                           "BadAccess", "BadAlloc",  "BadColormap", "BadGContext", "BadIDChoice",
                                           "BadName",  "BadLength",  "BadImplementation"};
  const unsigned code = e->error_code;
  std::string t = "X error " + std::to_string(code);
  if (code < std::size(kNames) && code != 0) t += std::string(" (") + kNames[code] + ")";
  return t;
}

// Byte position in memory of the channel with this mask in a 32-bit pixel, or -1 when the mask is
// not one whole byte.
int byte_of(std::uint32_t mask, bool lsb_first) {
  // Must come first: countr_zero(0) is 32, and shifting a 32-bit value by 32 is undefined.
  if (mask == 0) return -1;
  const int shift = std::countr_zero(mask);
  if (shift % 8 != 0 || (mask >> shift) != 0xFFu) return -1;
  // Mask 0xFF0000 has shift 16: byte 2 when the least significant byte comes first, byte 1
  // otherwise.
  return lsb_first ? shift / 8 : 3 - shift / 8;
}

}  // namespace

orvanel::Result<std::unique_ptr<XSession>> XSession::open() {
  std::unique_ptr<XSession> s(new XSession());
  // When setup() fails part way, s is destroyed here and its destructor closes the connection, so
  // setup() can return early without cleaning up.
  if (auto st = s->setup(); !st) return std::move(st).take_error();
  return s;
}

orvanel::Status XSession::setup() {
  int screen_number = 0;
  conn_ = xcb_connect(nullptr, &screen_number);
  // xcb_connect hands back a connection object even when it fails, so the error has to be asked
  // for, and the object still has to be disconnected.
  if (int err = xcb_connection_has_error(conn_); err != 0) return orvanel::Error{connection_error(err)};

  const xcb_setup_t* setup = xcb_get_setup(conn_);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  // rem reaches 0 when the display names a screen number that the server does not have.
  if (it.rem == 0 || !it.data) return orvanel::Error{"cannot open display (no such screen)"};
  const xcb_screen_t* screen = it.data;
  root_ = screen->root;
  depth_ = screen->root_depth;

  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    // The depth counts the bits that carry colour, not the storage: a depth of 24 is commonly kept
    // in 32 bits. Without a matching format bits_per_pixel_ stays 0 and the check below leaves
    // format_ok_ off.
    if (f.data->depth == depth_) {
      bits_per_pixel_ = f.data->bits_per_pixel;
      scanline_pad_ = f.data->scanline_pad;
    }
  }
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !visual; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        visual = v.data;
        break;
      }
    }
  }
  // stride_for() divides by the scanline pad and needs whole bytes, hence the checks on it. An
  // unsupported format does not fail setup(): monitors() still works, and grab() reports the
  // problem.
  if (visual && bits_per_pixel_ == 32 && scanline_pad_ % 8 == 0 && scanline_pad_ != 0) {
    const bool lsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    layout_ = PixelLayout{byte_of(visual->red_mask, lsb), byte_of(visual->green_mask, lsb),
                          byte_of(visual->blue_mask, lsb)};
    format_ok_ = layout_.r >= 0 && layout_.g >= 0 && layout_.b >= 0;
  }

  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn_, &xcb_randr_id);
  if (randr && randr->present) {
    Freed<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
    // GetMonitors arrived with RandR 1.5, so 1.4 is turned down while 1.5 and 2.0 are accepted.
    randr_ok_ = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
  }
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn_, &xcb_shm_id);
  if (shm && shm->present) {
    Freed<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
    // An answer only shows that the server knows the extension. Whether it can attach our memory
    // is found out in ensure_segment().
    shm_ok_ = static_cast<bool>(v);
  }
  return {};
}

XSession::~XSession() {
  // Has to run before the disconnect, because it sends the detach request over this connection.
  release_segment();
  reply_.reset();
  if (conn_) xcb_disconnect(conn_);
}

bool XSession::broken() const { return !conn_ || xcb_connection_has_error(conn_) != 0; }

namespace {

// The reply to a GetMonitors request, with each monitor's name when `with_names`.
orvanel::Result<std::vector<Monitor>> read_monitor_reply(xcb_connection_t* conn, xcb_randr_get_monitors_cookie_t cookie,
                                                         bool with_names) {
  xcb_generic_error_t* err = nullptr;
  Freed<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(conn, cookie, &err));
  if (!reply) {
    // A refused request fills err; a lost connection leaves it null, and then the reason comes
    // from the connection. The text is built before err is freed.
    std::string text = err ? x_error(err) : connection_error(xcb_connection_has_error(conn));
    std::free(err);
    return orvanel::Error{text};
  }
  std::vector<Monitor> out;
  std::vector<xcb_get_atom_name_cookie_t> names;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.p); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    Monitor mon;
    mon.primary = m->primary != 0;
    mon.width = m->width;
    mon.height = m->height;
    mon.x = m->x;
    mon.y = m->y;
    out.push_back(mon);
    if (with_names) names.push_back(xcb_get_atom_name(conn, m->name));  // all requests first, then the replies
  }
  // names[i] belongs to out[i], as both lists grew in the same loop; without names the list is
  // empty and nothing is asked. A name that cannot be read leaves that monitor's name unset
  // instead of failing the whole list.
  for (std::size_t i = 0; i < names.size(); ++i) {
    xcb_generic_error_t* name_err = nullptr;
    Freed<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(conn, names[i], &name_err));
    std::free(name_err);
    if (name) {
      // Atom names come without a terminating zero, so the length must be passed.
      out[i].name = std::string(xcb_get_atom_name_name(name.p),
                                static_cast<std::size_t>(xcb_get_atom_name_name_length(name.p)));
    }
  }
  return out;
}

}  // namespace

orvanel::Result<std::vector<Monitor>> XSession::monitors() {
  if (broken()) return orvanel::Error{connection_error(conn_ ? xcb_connection_has_error(conn_) : XCB_CONN_ERROR)};
  if (!randr_ok_) return orvanel::Error{"RandR 1.5 not available"};
  // The 1 asks for active monitors only.
  return read_monitor_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), true);
}

orvanel::Result<XSession::MonitorsAndImage> XSession::monitors_and_last_image() {
  if (broken()) return orvanel::Error{connection_error(conn_ ? xcb_connection_has_error(conn_) : XCB_CONN_ERROR)};
  if (!randr_ok_) return orvanel::Error{"RandR 1.5 not available"};
  std::optional<Rect> rect = shm_ok_ && shm_addr_ ? last_grab_ : std::nullopt;
  // The narrowing casts here and in the request lose nothing, because grab() checked the ranges
  // before it stored the rectangle.
  const std::size_t stride = rect ? stride_for(static_cast<std::uint16_t>(rect->width)) : 0;
  const std::size_t size = rect ? stride * rect->height : 0;
  if (size > shm_size_) rect.reset();  // the segment is only ever grown by a grab
  // Both requests leave in one write; the server answers them in order.
  const xcb_randr_get_monitors_cookie_t monitors_cookie = xcb_randr_get_monitors(conn_, root_, 1);
  xcb_shm_get_image_cookie_t image_cookie{};
  if (rect) {
    image_cookie = xcb_shm_get_image(conn_, root_, static_cast<std::int16_t>(rect->x), static_cast<std::int16_t>(rect->y),
                                     static_cast<std::uint16_t>(rect->width), static_cast<std::uint16_t>(rect->height),
                                     ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0);
  }
  // An error in the list is held back until the image reply has been read as well. Returning here
  // would leave that reply unclaimed in xcb's queue and the server possibly still writing to the
  // segment.
  auto list = read_monitor_reply(conn_, monitors_cookie, false);
  MonitorsAndImage out;
  if (rect) {
    xcb_generic_error_t* err = nullptr;
    Freed<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(conn_, image_cookie, &err));
    std::free(err);  // refused: the caller grabs what the monitor list asks for
    if (reply && reply->size >= size) {
      out.image = RawImage{shm_addr_, size, stride, rect->width, rect->height, layout_};
      out.rect = *rect;
    }
  }
  if (!list) return std::move(list).take_error();
  out.monitors = std::move(*list);
  return out;
}

void XSession::release_segment() {
  if (shm_addr_) {
    // The server can be told to detach only over a working connection, but our own mapping is
    // removed in either case.
    if (conn_ && !broken()) {
      xcb_shm_detach(conn_, seg_);
      xcb_flush(conn_);
    }
    shmdt(shm_addr_);
  }
  // Clearing the address makes a second call harmless and keeps monitors_and_last_image() from
  // using the old segment.
  shm_addr_ = nullptr;
  shm_size_ = 0;
}

bool XSession::ensure_segment(std::size_t size) {
  // A larger segment is kept for smaller pictures: after 1920 × 1080 at 32 bits (8294400 bytes), a
  // 1280 × 720 picture (3686400 bytes) needs no new one.
  if (shm_addr_ && shm_size_ >= size) return true;
  release_segment();
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  // shmat reports failure as -1, not null. The segment is removed at once, since nobody is
  // attached to it.
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const std::uint32_t seg = xcb_generate_id(conn_);
  // Waits for the server's answer, so the attach has succeeded or failed before the segment is
  // marked for removal; a marked segment may refuse new attachments.
  xcb_generic_error_t* err = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg, static_cast<std::uint32_t>(id), 0));
  // Marked for removal at once: it goes away when both sides have detached, even after a crash.
  shmctl(id, IPC_RMID, nullptr);
  if (err) {
    std::free(err);
    shmdt(addr);
    return false;
  }
  seg_ = seg;
  shmid_ = id;
  shm_addr_ = static_cast<std::uint8_t*>(addr);
  shm_size_ = size;
  return true;
}

orvanel::Result<RawImage> XSession::grab(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  if (broken()) return orvanel::Error{connection_error(conn_ ? xcb_connection_has_error(conn_) : XCB_CONN_ERROR)};
  if (!format_ok_) {
    return orvanel::Error{"unsupported pixel format (depth " + std::to_string(depth_) + ", " +
                          std::to_string(bits_per_pixel_) + " bits per pixel)"};
  }
  // Checked before narrowing to the protocol's 16-bit fields: an x of 40000 would otherwise turn
  // into -25536 and show another part of the desktop.
  if (width == 0 || height == 0 || width > 0x7FFF || height > 0x7FFF || x < INT16_MIN || x > INT16_MAX ||
      y < INT16_MIN || y > INT16_MAX) {
    return orvanel::Error{"bad monitor geometry " + std::to_string(width) + "x" + std::to_string(height)};
  }
  const auto x16 = static_cast<std::int16_t>(x);
  const auto y16 = static_cast<std::int16_t>(y);
  const auto w16 = static_cast<std::uint16_t>(width);
  const auto h16 = static_cast<std::uint16_t>(height);
  // Cleared first, so that after a failed or plain grab monitors_and_last_image() has no rectangle
  // to repeat.
  last_grab_.reset();
  if (shm_ok_) {
    // When only the request fails, shm_ok_ stays on and the next grab tries shared memory again.
    auto r = grab_shm(x16, y16, w16, h16);
    if (r) {
      last_grab_ = Rect{x, y, width, height};
      return r;
    }
    // No segment could be made (shm_ok_ is now off), or the request failed: GetImage serves
    // this picture all the same.
  }
  return grab_plain(x16, y16, w16, h16);
}

std::size_t XSession::stride_for(std::uint16_t w) const {
  // Rounds the row up to whole pad units, then turns bits into bytes. Three 32-bit pixels are 96
  // bits: 12 bytes with a pad of 32, but 16 bytes with a pad of 64.
  return (std::size_t{w} * bits_per_pixel_ + scanline_pad_ - 1) / scanline_pad_ * scanline_pad_ / 8;
}

orvanel::Result<RawImage> XSession::grab_shm(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
  const std::size_t stride = stride_for(w);
  const std::size_t size = stride * h;
  if (!ensure_segment(size)) {
    shm_ok_ = false;  // e.g. a server in another IPC namespace: plain GetImage from now on
    return orvanel::Error{"shared memory unavailable"};
  }
  xcb_generic_error_t* err = nullptr;
  Freed<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      conn_, xcb_shm_get_image(conn_, root_, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0), &err));
  if (!reply) {
    std::string text = err ? x_error(err) : connection_error(xcb_connection_has_error(conn_));
    std::free(err);
    return orvanel::Error{text};
  }
  // A shorter image would leave bytes of an earlier picture at the end of the segment.
  if (reply->size < size) return orvanel::Error{"short image from the X server"};
  return RawImage{shm_addr_, size, stride, w, h, layout_};
}

orvanel::Result<RawImage> XSession::grab_plain(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
  // Frees the previous picture before the next is requested, so two full replies are not held at
  // once.
  reply_.reset();
  xcb_generic_error_t* err = nullptr;
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, w, h, ~0u), &err);
  if (!reply) {
    std::string text = err ? x_error(err) : connection_error(xcb_connection_has_error(conn_));
    std::free(err);
    return orvanel::Error{text};
  }
  // The returned image points into this reply, so the session keeps it. Taking ownership before
  // the length check also frees a reply that turns out too short.
  reply_ = std::unique_ptr<void, void (*)(void*)>(reply, std::free);
  const std::size_t stride = stride_for(w);
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply));
  if (length < stride * h) return orvanel::Error{"short image from the X server"};
  return RawImage{xcb_get_image_data(reply), length, stride, w, h, layout_};
}

}  // namespace orvanel_core::capture::detail
