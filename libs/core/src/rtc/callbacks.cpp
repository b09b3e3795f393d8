// webrtcbin's callbacks. They run on webrtcbin's, libnice's and the streaming threads: they
// only post RtcEvents (which never waits) or fill the data-channel slot.

#include "orvanel_core/rtc/h264_depacketizer.hpp"
#include "access_unit_joiner.hpp"
#include "peer_connection.hpp"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstring>

namespace orvanel_core::rtc {
namespace {

using orvanel_protocol::messages::IceCandidate;
using orvanel_protocol::messages::SignalPayload;

// Has the signature of a GClosureNotify: GLib calls it when the handler's closure goes away, so a
// context lives just as long as the handler it was made for.
template <class T>
void delete_context(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

// Each connected signal gets a context of its own, but they all point at the same slot and remote
// video. last_state is therefore private to the connection-state handler and needs no sharing.
struct SessionContext {
  RtcEventSender events;
  std::shared_ptr<DataChannelSlot> slot;
  std::shared_ptr<RemoteVideo> remote_video;
  std::atomic<int> last_state{GST_WEBRTC_PEER_CONNECTION_STATE_NEW};
};

// The notification carries no value, so the state is read back from the property. The exchange
// lets one caller through for each change: a second notification that still reads CONNECTED posts
// nothing. States without a branch here, such as DISCONNECTED, are remembered but not posted, so a
// return from DISCONNECTED to CONNECTED posts Connected again.
void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto* ctx = static_cast<SessionContext*>(data);
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  // Post on entering a state, once.
  if (ctx->last_state.exchange(state) == state) return;
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
    ctx->events.send(RtcEvent{RtcEvent::Connected{}});
  } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) {
    ctx->events.send(RtcEvent{RtcEvent::Failed{"ice failed"}});
  } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
    ctx->events.send(RtcEvent{RtcEvent::Closed{}});
  }
}

void on_ice_candidate(GstElement*, guint, gchar* candidate, gpointer data) {
  auto* ctx = static_cast<SessionContext*>(data);
  if (!candidate || !*candidate) return;  // gathering complete: nothing goes to the peer
  // Bundled: every candidate belongs to media line 0, with an empty media id.
  IceCandidate ice{candidate, std::string{}, std::uint16_t{0}};
  ctx->events.send(RtcEvent{RtcEvent::Signal{SignalPayload{SignalPayload::Ice{std::move(ice)}}}});
}

// Only the first channel labelled "session" carries the session; any other the peer opens is
// closed at once, so that it neither replaces that channel nor keeps memory.
bool claim_session_channel(GstWebRTCDataChannel* channel, DataChannelSlot& slot) {
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  const bool named = label && std::strcmp(label, kSessionChannelLabel) == 0;
  g_free(label);
  // The test and the setting of claimed share one lock, so two channels announced at the same time
  // cannot both win. The label is read before it, which keeps the GObject call outside the mutex.
  std::lock_guard lock(slot.mutex);
  if (!named || slot.claimed || slot.sealed) return false;
  slot.claimed = true;
  return true;
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  auto* ctx = static_cast<SessionContext*>(data);
  if (!claim_session_channel(channel, *ctx->slot)) {
    gst_webrtc_data_channel_close(channel);
    return;
  }
  // The signal only lends the channel. This reference is the one the DataChannel's deleter gives
  // back.
  g_object_ref(channel);
  bind_data_channel(DataChannel(channel, [](GstWebRTCDataChannel* c) { g_object_unref(c); }),
                    ctx->slot, ctx->events);
}

void on_pad_added(GstElement* webrtc, GstPad* pad, gpointer data) {
  auto* ctx = static_cast<SessionContext*>(data);
  // webrtcbin also has sink pads, for media that is sent; received media comes out of source pads.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  // Returns a new reference, released below once the track is attached, or null when webrtcbin is
  // in no bin.
  GstObject* pipeline = gst_object_get_parent(GST_OBJECT(webrtc));
  if (!pipeline) return;
  attach_remote_track(GST_ELEMENT(pipeline), pad, ctx->events, *ctx->remote_video);
  gst_object_unref(pipeline);
}

// --- data channel ----------------------------------------------------------------------------

struct ChannelContext {
  // Weak: the channel's own handlers must not keep the slot (and so the channel) alive.
  std::weak_ptr<DataChannelSlot> slot;
  RtcEventSender events;
  std::atomic<bool> opened{false};
};

// Reached from the "on-open" signal and from the ready-state check in bind_data_channel. Both pass
// the same context, so the exchange on opened lets just the first of them through, even when they
// run on different threads.
void channel_opened(GstWebRTCDataChannel* channel, ChannelContext* ctx) {
  if (ctx->opened.exchange(true)) return;
  if (auto slot = ctx->slot.lock()) {
    g_object_ref(channel);
    // Declared outside the locked block: if the slot turns out to be sealed, the mutex is released
    // first and the reference is dropped after it.
    DataChannel handle(channel, [](GstWebRTCDataChannel* c) { g_object_unref(c); });
    {
      std::lock_guard lock(slot->mutex);
      if (slot->sealed) return;  // the session is closing
      slot->channel = std::move(handle);
    }
  }
  // The same event that on_connection_state posts, so a session can see Connected for the peer
  // connection and again for its channel.
  ctx->events.send(RtcEvent{RtcEvent::Connected{}});
}

// The session's channel closed while the session still wanted it: the peer closed it, or its
// end of the association went away.
void on_channel_close(GstWebRTCDataChannel*, gpointer data) {
  auto* ctx = static_cast<ChannelContext*>(data);
  if (auto slot = ctx->slot.lock()) {
    std::lock_guard lock(slot->mutex);
    // The session sealed the slot itself, so this close is expected and posts no Closed event.
    if (slot->sealed) return;
    slot->channel.reset();
  }
  ctx->events.send(RtcEvent{RtcEvent::Closed{}});
}

void on_channel_open(GstWebRTCDataChannel* channel, gpointer data) {
  channel_opened(channel, static_cast<ChannelContext*>(data));
}

// The GBytes belongs to the emitter, so its contents are copied into the event. With null bytes, p
// stays null and size 0, which gives an empty message.
void on_message_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto* ctx = static_cast<ChannelContext*>(data);
  gsize size = 0;
  const auto* p = static_cast<const std::uint8_t*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
  ctx->events.send(RtcEvent{RtcEvent::Message{std::vector<std::uint8_t>(p, p + size)}});
}

// Text becomes the same Message event as binary data, without its terminating zero, so the
// receiver of the event cannot tell the two apart.
void on_message_string(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  auto* ctx = static_cast<ChannelContext*>(data);
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  const std::size_t size = text ? std::strlen(text) : 0;
  ctx->events.send(RtcEvent{RtcEvent::Message{std::vector<std::uint8_t>(p, p + size)}});
}

// --- remote track ----------------------------------------------------------------------------

struct TrackReader {
  RtcEventSender events;
  H264Depacketizer depacketizer;  // these two: only touched on the appsink's streaming thread
  AccessUnitJoiner joiner;
};

// Takes one RTP packet through the depacketizer, which gives Annex-B units, and the joiner, which
// gives whole access units, and posts each of those as a Video event. A buffer that cannot be
// mapped as RTP is skipped and the stream goes on.
GstFlowReturn on_rtp_sample(GstAppSink* sink, gpointer data) {
  auto* reader = static_cast<TrackReader*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;  // the reader ends, silently
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (buffer && gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
    // Points into the mapped buffer, so the depacketizer has to read it before the unmap below.
    // What push returns is a vector of its own and outlives the mapping.
    const auto* payload = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
    const std::size_t size = gst_rtp_buffer_get_payload_len(&rtp);
    const std::uint16_t seq = gst_rtp_buffer_get_seq(&rtp);
    const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    const bool marker = gst_rtp_buffer_get_marker(&rtp);
    auto out = reader->depacketizer.push(std::span<const std::uint8_t>(payload, size), seq);
    gst_rtp_buffer_unmap(&rtp);
    const std::vector<std::uint8_t> none;
    // A packet that was refused or completed no unit still goes to the joiner, with no bytes: its
    // marker or its new timestamp may end the picture collected so far. Leaving it out would hold
    // that picture back until a later packet.
    for (auto& unit : reader->joiner.push(out.ok() ? *out : none, timestamp, marker)) {
      reader->events.send(RtcEvent{RtcEvent::Video{std::move(unit)}});
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace

// Every signal gets its own SessionContext, freed with its handler. The contexts share ownership
// of the slot and the remote video, so both last at least as long as the handlers.
void connect_callbacks(GstElement* webrtc, const RtcEventSender& events,
                       const std::shared_ptr<DataChannelSlot>& slot,
                       const std::shared_ptr<RemoteVideo>& remote_video) {
  auto connect = [&](const char* signal, GCallback cb) {
    g_signal_connect_data(webrtc, signal, cb, new SessionContext{events, slot, remote_video},
                          delete_context<SessionContext>, GConnectFlags{});
  };
  connect("notify::connection-state", G_CALLBACK(on_connection_state));
  connect("on-ice-candidate", G_CALLBACK(on_ice_candidate));
  connect("on-data-channel", G_CALLBACK(on_data_channel));
  connect("pad-added", G_CALLBACK(on_pad_added));
}

// Connects the handlers first and reads the ready state after. In the other order, a channel that
// opened between the two steps would never be noticed. The channel parameter holds its reference
// until the end, which keeps c and the handlers' contexts valid for the last call.
void bind_data_channel(DataChannel channel, std::shared_ptr<DataChannelSlot> slot,
                       RtcEventSender events) {
  if (!channel) return;
  GstWebRTCDataChannel* c = channel.get();
  auto* open_ctx = new ChannelContext{slot, events};
  g_signal_connect_data(c, "on-open", G_CALLBACK(on_channel_open), open_ctx,
                        delete_context<ChannelContext>, GConnectFlags{});
  g_signal_connect_data(c, "on-close", G_CALLBACK(on_channel_close), new ChannelContext{slot, events},
                        delete_context<ChannelContext>, GConnectFlags{});
  g_signal_connect_data(c, "on-message-data", G_CALLBACK(on_message_data),
                        new ChannelContext{slot, events}, delete_context<ChannelContext>,
                        GConnectFlags{});
  g_signal_connect_data(c, "on-message-string", G_CALLBACK(on_message_string),
                        new ChannelContext{slot, events}, delete_context<ChannelContext>,
                        GConnectFlags{});
  // A channel the peer announced may be open already when it reaches us.
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(c, "ready-state", &state, nullptr);
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) channel_opened(c, open_ctx);
}

// Gives back the reference attach_remote_track took on the first pad; without a track there is
// none.
RemoteVideo::~RemoteVideo() {
  if (pad) gst_object_unref(pad);
}

// Takes its own reference to the pad under the lock and sends the event after releasing it: the
// pad cannot go away meanwhile, and the mutex is not held while the event travels through
// webrtcbin's elements.
void ask_key_frame(RemoteVideo& remote_video) {
  GstPad* pad = nullptr;
  {
    std::lock_guard lock(remote_video.mutex);
    // The pad is tested first, so a request made before a track exists does not reach the
    // throttle.
    if (!remote_video.pad || !remote_video.throttle.allow(KeyFrameThrottle::Clock::now())) return;
    pad = GST_PAD(gst_object_ref(remote_video.pad));
  }
  // Not all headers: the RTP session sends a PLI for it (a FIR would ask for all of them).
  gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
  gst_object_unref(pad);
}

// Links an appsink to a received pad so that its packets reach on_rtp_sample. Only the first pad
// is remembered for key frame requests; a later one still gets a sink and a reader of its own.
void attach_remote_track(GstElement* pipeline, GstPad* pad, const RtcEventSender& events,
                         RemoteVideo& remote_video) {
  {
    std::lock_guard lock(remote_video.mutex);
    if (!remote_video.pad) remote_video.pad = GST_PAD(gst_object_ref(pad));
  }
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!sink) return;
  // Without sync, packets are handed on as they arrive instead of waiting for their clock time.
  // Without async, the sink does not hold up the pipeline's state change until a first buffer
  // comes.
  g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_rtp_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new TrackReader{events, {}, {}},
                             [](gpointer p) { delete static_cast<TrackReader*>(p); });
  // The bin takes over the new sink's floating reference. The sink has to be in the pipeline
  // before the pads are linked, and it follows the parent's state last, since an element added to
  // a running pipeline does not start by itself.
  gst_bin_add(GST_BIN(pipeline), sink);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
  gst_element_sync_state_with_parent(sink);
}

}  // namespace orvanel_core::rtc
