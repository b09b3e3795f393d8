#include "orvanel_core/rtc/warm_up.hpp"

#include <gst/gst.h>

#include <mutex>

#include "gst_util.hpp"

namespace orvanel_core::rtc {

void warm_up() {
  static std::once_flag once;
  std::call_once(once, [] {
    detail::ensure_gst_init();
    // webrtcbin loads its plugins and libnice; a DTLS decoder makes the certificate that every
    // peer connection of this process then shares.
    for (const char* factory : {"webrtcbin", "dtlsdec"}) {
      if (GstElement* element = gst_element_factory_make(factory, nullptr)) gst_object_unref(gst_object_ref_sink(element));
    }
  });
}

}  // namespace orvanel_core::rtc
