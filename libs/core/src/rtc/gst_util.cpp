#include "gst_util.hpp"

#include <mutex>

namespace orvanel_core::rtc::detail {

void ensure_gst_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // When its registry is missing or out of date, gst_init scans the plugins in a helper
    // process it forks. Forked from this process, where GTK's, WebKit's and our own threads
    // run, that child has been seen to hang before it ran the helper, and gst_init with it,
    // for good: the first session of a fresh installation never started. The plugins are
    // scanned in this process instead (about a second, once; the registry is kept after).
    gst_registry_fork_set_enabled(FALSE);
    gst_init(nullptr, nullptr);
  });
}

std::string take_error_text(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  g_error_free(error);
  return text;
}

}  // namespace orvanel_core::rtc::detail
