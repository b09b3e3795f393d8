#include "peer_connection.hpp"

#include "ice_mapping.hpp"
#include "sctp_teardown.hpp"
#include "orvanel_core/log/log.hpp"

#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/select.hpp"
#include "../platform/freed_memory.hpp"

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

namespace orvanel_core::rtc {
namespace {

using detail::GObjectRef;

// The codec the host offers: H.264, packetization mode 1, constrained baseline level 3.1.
constexpr const char* kH264Preferences =
    "application/x-rtp, media=(string)video, encoding-name=(string)H264, payload=(int)96, "
    "clock-rate=(int)90000, level-asymmetry-allowed=(string)1, packetization-mode=(string)1, "
    "profile-level-id=(string)42e01f";

// Nobody runs a main loop on the pipeline's bus: drop every message there, logging errors.
// A sync handler that drops a message owns it: unreffed here, or each message would keep its
// source element, and with it the whole pipeline, alive for good.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const char* source = GST_MESSAGE_SRC_NAME(message);
    const std::string text = detail::take_error_text(error, "unknown error");
    ORVANEL_WARN("rtc", "pipeline error from {}: {}", source ? source : "?", text);
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// How long a closing channel may take to tell the peer before the SCTP elements are flushed.
constexpr auto kChannelCloseGrace = std::chrono::milliseconds(300);

// Tells the peer the channel is closing (a stream reset it sees as the channel's close), then
// keeps the peer's packets out of the association, unblocks the SCTP elements and stops the
// pipeline. May block on a pipeline that still does
// not stop: it runs on a thread of its own.
void stop_pipeline(GstElement* pipeline, const DataChannel& channel) {
  if (channel) {
    gst_webrtc_data_channel_close(channel.get());
    const auto until = std::chrono::steady_clock::now() + kChannelCloseGrace;
    for (;;) {
      GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
      g_object_get(channel.get(), "ready-state", &state, nullptr);
      if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (const std::size_t under_way = detail::stop_incoming_sctp(pipeline)) {
    ORVANEL_WARN("rtc", "{} peer packet(s) still being taken in by the SCTP association as it closes", under_way);
  }
  if (const std::size_t busy = detail::unblock_sctp(pipeline)) {
    ORVANEL_INFO("rtc", "{} data-channel send(s) still waiting in the SCTP association: flushed", busy);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
}

// No more sends from here on; the channel that was open, if any.
DataChannel seal(DataChannelSlot& slot) {
  std::lock_guard lock(slot.mutex);
  slot.sealed = true;
  return std::exchange(slot.channel, nullptr);
}

// The pipeline is stopped on a thread of its own; `done` learns when it has stopped. A pipeline
// that never stops keeps that thread (and itself) for good: logged, and left behind.
void stop_on_thread(GObjectRef<GstElement> pipeline, std::shared_ptr<DataChannelSlot> slot,
                    std::function<void()> done) {
  DataChannel channel = seal(*slot);
  std::thread([pipeline = std::move(pipeline), channel = std::move(channel), done = std::move(done)]() mutable {
    stop_pipeline(pipeline.get(), channel);
    channel.reset();
    pipeline = {};  // the last reference, unless the peer connection is still alive
    platform::return_freed_memory();
    if (done) done();
  }).detach();
}

// The offer fixes profile-level-id 42e01f with level-asymmetry-allowed=1, so the stream may
// carry another level (OpenH264 writes 42c01f at 720p and a higher level for larger pictures),
// yet webrtcbin's sink pad only takes the offered value. Between the two, caps queries are
// answered without the field, and the caps the payloader settles on carry the offered value.
constexpr const char* kProfileLevelId = "profile-level-id";

GstCaps* without_profile_level(const GstCaps* caps) {
  GstCaps* out = gst_caps_copy(caps);
  for (guint i = 0; i < gst_caps_get_size(out); ++i) {
    gst_structure_remove_field(gst_caps_get_structure(out, i), kProfileLevelId);
  }
  return out;
}

GstCaps* with_offered_profile_level(const GstCaps* caps) {
  GstCaps* out = gst_caps_copy(caps);
  for (guint i = 0; i < gst_caps_get_size(out); ++i) {
    gst_structure_set(gst_caps_get_structure(out, i), kProfileLevelId, G_TYPE_STRING, "42e01f",
                      nullptr);
  }
  return out;
}

GstPadProbeReturn on_send_caps(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  if (info->type & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS && GST_QUERY_TYPE(query) != GST_QUERY_ACCEPT_CAPS) {
      return GST_PAD_PROBE_OK;
    }
    GstPad* peer = gst_pad_get_peer(pad);  // queried directly, so this probe is not re-entered
    if (!peer) return GST_PAD_PROBE_OK;
    if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
      GstCaps* filter = nullptr;
      gst_query_parse_caps(query, &filter);
      GstCaps* loose_filter = filter ? without_profile_level(filter) : nullptr;
      GstCaps* answer = gst_pad_query_caps(peer, loose_filter);
      GstCaps* loose = without_profile_level(answer);
      GstCaps* result = filter ? gst_caps_intersect_full(filter, loose, GST_CAPS_INTERSECT_FIRST)
                               : gst_caps_ref(loose);
      gst_query_set_caps_result(query, result);
      gst_caps_unref(result);
      gst_caps_unref(loose);
      gst_caps_unref(answer);
      if (loose_filter) gst_caps_unref(loose_filter);
    } else {
      GstCaps* caps = nullptr;
      gst_query_parse_accept_caps(query, &caps);
      GstCaps* offered = with_offered_profile_level(caps);
      gst_query_set_accept_caps_result(query, gst_pad_query_accept_caps(peer, offered));
      gst_caps_unref(offered);
    }
    gst_object_unref(peer);
    return GST_PAD_PROBE_HANDLED;
  }
  if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstCaps* offered = with_offered_profile_level(caps);
    GstEvent* replaced = gst_event_new_caps(offered);
    gst_caps_unref(offered);
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = replaced;
  }
  return GST_PAD_PROBE_OK;
}

GstElement* make_element(const char* factory, const char* name) {
  return gst_element_factory_make(factory, name);
}

}  // namespace

PeerConnection::PeerConnection(GObjectRef<GstElement> pipeline, GstElement* webrtc,
                               std::shared_ptr<DataChannelSlot> slot)
    : pipeline_(std::move(pipeline)), webrtc_(webrtc), slot_(std::move(slot)) {}

PeerConnection::~PeerConnection() {
  if (closed_.exchange(true) || !pipeline_) return;
  stop_on_thread(pipeline_, slot_, nullptr);
}

boost::asio::awaitable<bool> PeerConnection::close() {
  if (closed_.exchange(true)) co_return false;
  auto [stopped_tx, stopped_rx] = async::make_channel<bool>();
  stop_on_thread(pipeline_, slot_, [tx = std::move(stopped_tx)]() mutable {
    (void)tx.send(true);
    tx.reset();
  });
  const auto began = async::Clock::now();
  const auto until = began + kCloseLimit;
  bool stopped = false;
  co_await async::select(async::on(stopped_rx, [&](std::optional<bool> v) { stopped = v.has_value(); }),
                         async::at(until, [] {}));
  if (stopped) {
    ORVANEL_INFO("rtc", "a peer connection stopped in {} ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::now() - began).count());
  } else {
    ORVANEL_WARN("rtc", "a peer connection did not stop within {} ms: its pipeline is left behind on its thread",
                 std::chrono::duration_cast<std::chrono::milliseconds>(kCloseLimit).count());
  }
  co_return true;
}

orvanel::Status VideoTrack::write(std::vector<std::uint8_t> bytes) {
  auto* src = GST_APP_SRC(appsrc_.get());
  if (gst_app_src_get_current_level_bytes(src) > kMaxQueuedBytes) {
    return orvanel::Error{"the track is not taking data"};
  }
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GstBuffer* buffer = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, owned->data(), owned->size(), 0, owned->size(), owned,
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  GST_BUFFER_DURATION(buffer) = 66 * GST_MSECOND;
  const GstFlowReturn flow = gst_app_src_push_buffer(src, buffer);  // takes the buffer
  if (flow != GST_FLOW_OK) return orvanel::Error{gst_flow_get_name(flow)};
  return {};
}

orvanel::Status VideoTrack::write(std::shared_ptr<const std::vector<std::uint8_t>> unit) {
  if (!unit) return orvanel::Error{"no unit"};
  auto* src = GST_APP_SRC(appsrc_.get());
  if (gst_app_src_get_current_level_bytes(src) > kMaxQueuedBytes) {
    return orvanel::Error{"the track is not taking data"};
  }
  auto* owned = new std::shared_ptr<const std::vector<std::uint8_t>>(std::move(unit));
  auto* data = const_cast<std::uint8_t*>((*owned)->data());  // READONLY: never written through
  GstBuffer* buffer = gst_buffer_new_wrapped_full(
      GST_MEMORY_FLAG_READONLY, data, (*owned)->size(), 0, (*owned)->size(), owned,
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p); });
  GST_BUFFER_DURATION(buffer) = 66 * GST_MSECOND;
  const GstFlowReturn flow = gst_app_src_push_buffer(src, buffer);  // takes the buffer
  if (flow != GST_FLOW_OK) return orvanel::Error{gst_flow_get_name(flow)};
  return {};
}

orvanel::Result<std::pair<GObjectRef<GstElement>, GstElement*>> build_webrtc_pipeline(
    const IceConfig& ice) {
  detail::ensure_gst_init();
  auto pipeline = GObjectRef<GstElement>::adopt(
      GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* webrtc = make_element("webrtcbin", "webrtc");
  if (!webrtc) return orvanel::Error{"the webrtcbin element is not available"};
  gst_bin_add(GST_BIN(pipeline.get()), webrtc);
  {
    GstBus* bus = gst_element_get_bus(pipeline.get());
    gst_bus_set_sync_handler(bus, on_bus_message, nullptr, nullptr);
    gst_object_unref(bus);
  }

  gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");

  // libnice's UPnP sends multicast discovery while gathering: always off.
  GstObject* ice_agent = nullptr;
  g_object_get(webrtc, "ice-agent", &ice_agent, nullptr);
  if (!ice_agent) return orvanel::Error{"webrtcbin has no ICE agent"};
  {
    GObject* nice_agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice_agent), "agent")) {
      g_object_get(ice_agent, "agent", &nice_agent, nullptr);
    }
    gst_object_unref(ice_agent);
    if (!nice_agent) return orvanel::Error{"cannot reach the ICE agent to turn UPnP off"};
    g_object_set(nice_agent, "upnp", FALSE, nullptr);
    g_object_unref(nice_agent);
  }

  const auto servers = map_ice_config(ice);
  for (const auto& skipped : servers.skipped_stun) {
    ORVANEL_WARN("rtc", "stun server skipped (webrtcbin takes one usable stun:host:port): '{}'",
                 skipped);
  }
  if (servers.stun_server) g_object_set(webrtc, "stun-server", servers.stun_server->c_str(), nullptr);
  if (servers.turn_skipped) ORVANEL_WARN("rtc", "turn server skipped: unsupported TURN URL");
  if (servers.turn_server) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", servers.turn_server->c_str(), &added);
    if (!added) ORVANEL_WARN("rtc", "turn server refused by webrtcbin");
  }
  return std::pair{std::move(pipeline), webrtc};
}

namespace {

struct KeyFrameRequests {
  RtcEventSender events;
  std::mutex mutex;
  KeyFrameThrottle throttle;  // a peer that floods PLIs reaches the engine twice a second
};

// The peer's PLI or FIR reaches the payloader's source pad as an upstream force-key-unit
// event: the engine hears of it, and the event goes on (h264parse and appsrc let it go).
GstPadProbeReturn on_key_frame_request(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
  auto* requests = static_cast<KeyFrameRequests*>(data);
  {
    std::lock_guard lock(requests->mutex);
    if (!requests->throttle.allow(KeyFrameThrottle::Clock::now())) return GST_PAD_PROBE_OK;
  }
  requests->events.send(RtcEvent{RtcEvent::KeyFrameWanted{}});
  return GST_PAD_PROBE_OK;
}

}  // namespace

orvanel::Result<GObjectRef<GstElement>> add_h264_send_branch(GstElement* pipeline,
                                                            GstElement* webrtc, const RtcEventSender& events) {
  GstElement* src = make_element("appsrc", "video_src");
  GstElement* parse = make_element("h264parse", nullptr);
  GstElement* pay = make_element("rtph264pay", nullptr);
  if (!src || !parse || !pay) {
    for (GstElement* e : {src, parse, pay}) {
      if (e) gst_object_unref(gst_object_ref_sink(e));
    }
    return orvanel::Error{"appsrc, h264parse or rtph264pay is not available"};
  }
  GstCaps* src_caps = gst_caps_from_string(
      "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au");
  g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "block",
               FALSE, "max-bytes", guint64{0}, "caps", src_caps, nullptr);
  gst_caps_unref(src_caps);
  g_object_set(pay, "config-interval", -1, "pt", 96, nullptr);

  gst_bin_add_many(GST_BIN(pipeline), src, parse, pay, nullptr);
  if (!gst_element_link_many(src, parse, pay, nullptr)) {
    return orvanel::Error{"cannot link the H.264 send branch"};
  }
  GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
  if (!sink) return orvanel::Error{"webrtcbin gave no sink pad"};
  GstPad* pay_src = gst_element_get_static_pad(pay, "src");
  gst_pad_add_probe(pay_src,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM |
                                                 GST_PAD_PROBE_TYPE_PUSH |
                                                 GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    on_send_caps, nullptr, nullptr);
  gst_pad_add_probe(pay_src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_key_frame_request,
                    new KeyFrameRequests{events, {}, {}},
                    [](gpointer p) { delete static_cast<KeyFrameRequests*>(p); });
  const GstPadLinkReturn linked = gst_pad_link(pay_src, sink);
  gst_object_unref(pay_src);

  GstWebRTCRTPTransceiver* transceiver = nullptr;
  if (linked == GST_PAD_LINK_OK) g_object_get(sink, "transceiver", &transceiver, nullptr);
  gst_object_unref(sink);
  if (linked != GST_PAD_LINK_OK) return orvanel::Error{"cannot link to webrtcbin"};
  if (!transceiver) return orvanel::Error{"webrtcbin made no transceiver"};
  GstCaps* preferences = gst_caps_from_string(kH264Preferences);
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
               "codec-preferences", preferences, nullptr);
  gst_caps_unref(preferences);
  gst_object_unref(transceiver);
  return GObjectRef<GstElement>::share(src);
}

}  // namespace orvanel_core::rtc
