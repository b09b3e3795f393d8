/*
 * Judges from this side's own sends whether the peer has gone silent. Pad probes on the pipeline's
 * nicesrc elements store arrival times in atomics on streaming threads, and note_send compares
 * them with its sending window under the mutex. No timer runs here, so silence is noticed only
 * when something is sent.
 */
#include "peer_liveness.hpp"

#include <cstring>

#include <gst/gst.h>

#include "orvanel_core/log/log.hpp"

namespace orvanel_core::rtc {

void PeerLiveness::note_send() {
  const Clock::rep heard = last_inbound_.load(std::memory_order_relaxed);
  if (heard == 0) return;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (reported_) return;
  const bool paused = last_send_ && now - *last_send_ > kSendingGap;
  last_send_ = now;
  // The window restarts when a packet came since the last restart or when sending paused. With a
  // send each second from 0 s and nothing heard, the send at 10 s reports; a packet at 4.5 s moves
  // the start to the send at 5 s, so the report comes at 15 s at the earliest.
  if (!sending_since_ || heard != heard_at_send_ || paused) {
    sending_since_ = now;
    heard_at_send_ = heard;
    return;
  }
  if (now - *sending_since_ < kSilenceLimit) return;
  reported_ = true;
  ORVANEL_WARN("rtc", "the peer has not answered for {} s of sending", kSilenceLimit.count());
  events_.send(RtcEvent{RtcEvent::Failed{"the peer stopped answering"}});
}

namespace {

using Shared = std::shared_ptr<PeerLiveness>;

void drop_shared(gpointer data) { delete static_cast<Shared*>(data); }

GstPadProbeReturn on_inbound(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<Shared*>(data))->note_inbound();
  return GST_PAD_PROBE_OK;
}

bool is_network_source(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "nicesrc") == 0;
}

void probe_source(GstElement* element, const Shared& liveness) {
  if (!is_network_source(element)) return;
  GstPad* pad = gst_element_get_static_pad(element, "src");
  if (!pad) return;
  // The probe owns a shared_ptr of its own on the heap, which drop_shared deletes with the probe,
  // so the liveness outlives its callbacks. Without the list type, packets pushed as buffer lists
  // would go unnoticed.
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    on_inbound, new Shared(liveness), drop_shared);
  gst_object_unref(pad);
}

void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
  probe_source(element, *static_cast<Shared*>(data));
}

}  // namespace

void watch_inbound(GstElement* pipeline, const std::shared_ptr<PeerLiveness>& liveness) {
  if (!pipeline || !liveness) return;
  // Connected before the walk below, so that an element added meanwhile is not missed. One met by
  // both gets two probes, which merely store the time twice.
  g_signal_connect_data(pipeline, "deep-element-added", G_CALLBACK(on_element_added), new Shared(liveness),
                        [](gpointer data, GClosure*) { drop_shared(data); }, GConnectFlags{});
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    probe_source(GST_ELEMENT(g_value_get_object(&item)), liveness);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

}  // namespace orvanel_core::rtc
