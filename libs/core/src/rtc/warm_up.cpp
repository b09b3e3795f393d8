#include "orvanel_core/rtc/warm_up.hpp"

#include <gst/gst.h>

#include <mutex>

#include "gst_util.hpp"

namespace orvanel_core::rtc {

namespace {

void make_and_drop(const char* factory) {
  if (GstElement* element = gst_element_factory_make(factory, nullptr)) gst_object_unref(gst_object_ref_sink(element));
}

}  // namespace

void prepare_certificate() {
  static std::once_flag once;
  std::call_once(once, [] {
    detail::ensure_gst_init();
    // The first DTLS decoder of the process makes the certificate; every later one, among them
    // those webrtcbin builds for each session, takes the same one.
    make_and_drop("dtlsdec");
  });
}

void load_plugins() {
  static std::once_flag once;
  std::call_once(once, [] {
    detail::ensure_gst_init();
    // The dtls plugin is only loaded here: its decoder is prepare_certificate()'s to make.
    for (const char* plugin : {"webrtc", "nice", "dtls", "srtp", "sctp", "rtpmanager", "rtp", "app",
                               "videoparsersbad", "coreelements"}) {
      if (GstPlugin* loaded = gst_plugin_load_by_name(plugin)) gst_object_unref(loaded);
    }
    // One element of each kind a session builds, so their types are registered too.
    for (const char* factory : {"webrtcbin", "nicesrc", "nicesink", "srtpenc", "srtpdec", "rtpbin", "rtpfunnel",
                                "sctpenc", "sctpdec", "appsrc", "appsink", "h264parse", "rtph264pay", "queue",
                                "funnel", "capsfilter"}) {
      make_and_drop(factory);
    }
  });
}

}  // namespace orvanel_core::rtc
