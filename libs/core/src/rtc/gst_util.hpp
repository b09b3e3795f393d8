#pragma once
// Small helpers over GStreamer's C API: one-time initialisation, owning references, error text.

#include <gst/gst.h>

#include <string>
#include <utility>

namespace orvanel_core::rtc::detail {

// gst_init once per process, with the plugin registry scanned in this process (never in a
// forked helper). Never turns on GStreamer's own debug log (it prints TURN URIs with their
// password); GST_DEBUG from the environment is the user's own choice.
void ensure_gst_init();

// Owns one reference of a GObject (GstElement, GstPad, data channel, ...).
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller owns.
  static GObjectRef adopt(T* p) { return GObjectRef(p); }
  // Adds a reference of its own.
  static GObjectRef share(T* p) {
    if (p) g_object_ref(p);
    return GObjectRef(p);
  }
  GObjectRef(const GObjectRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GObjectRef(GObjectRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectRef& operator=(GObjectRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit GObjectRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// The message of a GError (or the fallback when there is none), then frees it.
std::string take_error_text(GError* error, const char* fallback);

}  // namespace orvanel_core::rtc::detail
