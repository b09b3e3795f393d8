#include "gst_util.hpp"

#include <mutex>

namespace orvanel_core::rtc::detail {

void ensure_gst_init() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string take_error_text(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  g_error_free(error);
  return text;
}

}  // namespace orvanel_core::rtc::detail
