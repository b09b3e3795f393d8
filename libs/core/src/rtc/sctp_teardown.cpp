#include "sctp_teardown.hpp"

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

namespace orvanel_core::rtc::detail {
namespace {

// Calls `each` with every element of the pipeline (nested bins too) made by `factory`.
void for_each_made_by(GstElement* pipeline, std::string_view factory, const std::function<void(GstElement*)>& each) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* made_by = gst_element_get_factory(element);
        const char* name = made_by ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(made_by)) : nullptr;
        if (name && std::string_view(name) == factory) each(element);
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

GstPadProbeReturn drop_packet(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

// The stream lock is held for as long as a packet is being taken in (the probes run under it),
// so once it has been free, every later packet meets the probe first.
bool wait_stream_lock_free(GstPad* pad, std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (GST_PAD_STREAM_TRYLOCK(pad)) {
      GST_PAD_STREAM_UNLOCK(pad);
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The sink pads whose stream lock is held now (a send under way).
std::size_t sends_under_way(GstElement* sctpenc) {
  std::size_t busy = 0;
  GstIterator* it = gst_element_iterate_sink_pads(sctpenc);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* pad = GST_PAD(g_value_get_object(&item));
    if (GST_PAD_STREAM_TRYLOCK(pad)) {
      GST_PAD_STREAM_UNLOCK(pad);
    } else {
      ++busy;
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return busy;
}

}  // namespace

std::size_t stop_incoming_sctp(GstElement* pipeline) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::size_t under_way = 0;
  for_each_made_by(pipeline, "sctpdec", [&](GstElement* sctpdec) {
    GstPad* sink = gst_element_get_static_pad(sctpdec, "sink");
    if (!sink) return;
    gst_pad_add_probe(sink, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      drop_packet, nullptr, nullptr);
    if (!wait_stream_lock_free(sink, until)) ++under_way;
    gst_object_unref(sink);
  });
  return under_way;
}

std::size_t unblock_sctp(GstElement* pipeline) {
  std::size_t busy = 0;
  for_each_made_by(pipeline, "sctpenc", [&](GstElement* sctpenc) {
    busy += sends_under_way(sctpenc);
    if (GstPad* src = gst_element_get_static_pad(sctpenc, "src")) {
      gst_pad_send_event(src, gst_event_new_flush_start());
      gst_object_unref(src);
    }
  });
  return busy;
}

}  // namespace orvanel_core::rtc::detail
