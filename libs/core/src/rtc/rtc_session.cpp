/*
 * Sets up one side of a peer connection on webrtcbin and carries its signalling and its sends.
 * RtcSession::create wires callbacks, liveness and the host's video branch before the pipeline
 * plays; the host then calls create_offer, and handle_signal takes what the other side sends back.
 * Remote candidates are queued until a remote description is applied, then flushed. The methods
 * are const because the mutable state sits behind shared pointers, which copies of a session
 * share. Successful sends feed the liveness, which can post a failure.
 */
#include "orvanel_core/rtc/rtc_session.hpp"

#include "gst_promise.hpp"
#include "answer_preferences.hpp"
#include "peer_connection.hpp"
#include "peer_liveness.hpp"
#include "orvanel_core/log/log.hpp"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace orvanel_core::rtc {
namespace {

using orvanel_protocol::messages::Role;
using orvanel_protocol::messages::SignalPayload;

using SessionDescription =
    std::unique_ptr<GstWebRTCSessionDescription, decltype(&gst_webrtc_session_description_free)>;

// Parses SDP text into a session description of the given type; the error is the parser's.
// Text that parses goes on to webrtcbin, which judges what it describes (no media sections,
// a wrong number of them, ...) when it is applied.
orvanel::Result<SessionDescription> parse_description(GstWebRTCSDPType type,
                                                      const std::string& sdp) {
  if (sdp.rfind("v=", 0) != 0) return orvanel::Error{"invalid SDP: it does not start with v="};
  // c_str() below ends at the first NUL, so without this check whatever follows it would be
  // dropped unnoticed and the rest accepted.
  if (sdp.find('\0') != std::string::npos) return orvanel::Error{"invalid SDP: NUL byte"};
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) {
    // A failed parse can still leave a message behind, which is then this function's to free.
    if (message) gst_sdp_message_free(message);
    return orvanel::Error{"invalid SDP: cannot be parsed"};
  }
  // The description takes over the message, so from here only the description may be freed.
  return SessionDescription(gst_webrtc_session_description_new(type, message),
                            gst_webrtc_session_description_free);
}

std::string description_text(const GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Emits create-offer or create-answer and returns the description from the reply.
boost::asio::awaitable<orvanel::Result<SessionDescription>> create_description(GstElement* webrtc,
                                                                              bool offer) {
  const char* signal = offer ? "create-offer" : "create-answer";
  const char* field = offer ? "offer" : "answer";
  auto reply = co_await detail::await_promise([&](GstPromise* promise) {
    g_signal_emit_by_name(webrtc, signal, nullptr, promise);
  });
  if (!reply) co_return std::move(reply).take_error();
  GstWebRTCSessionDescription* description = nullptr;
  // gst_structure_get hands out a copy of the boxed description, which outlives the reply and
  // belongs to the returned pointer. A reply without the field leaves it null, and that becomes
  // the error below.
  if (reply->structure) {
    gst_structure_get(reply->structure.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &description, nullptr);
  }
  if (!description) co_return orvanel::Error{std::string("no ") + field + " in the reply"};
  co_return SessionDescription(description, gst_webrtc_session_description_free);
}

boost::asio::awaitable<orvanel::Status> set_description(GstElement* webrtc, bool local,
                                                        const GstWebRTCSessionDescription* d) {
  const char* signal = local ? "set-local-description" : "set-remote-description";
  auto reply = co_await detail::await_promise([&](GstPromise* promise) {
    g_signal_emit_by_name(webrtc, signal, d, promise);
  });
  if (!reply) co_return std::move(reply).take_error();
  co_return orvanel::Status{};
}

// webrtcbin 1.22 reports nothing back from add-ice-candidate, so the text is checked here: a
// candidate attribute on one line.
orvanel::Status add_candidate(GstElement* webrtc, const RemoteCandidate& c) {
  std::string_view text = c.candidate;
  if (text.rfind("a=", 0) == 0) text.remove_prefix(2);
  // Size 10 is the bare "candidate:" with nothing after it. The search set is given its length, 3,
  // so that NUL counts as a member instead of ending the literal. "a=candidate:1 1 UDP ..." passes
  // with its first two characters removed, while "candidate:2 1 UDP 1\r\na=x" is refused.
  if (text.rfind("candidate:", 0) != 0 || text.size() == 10 ||
      text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return orvanel::Error{"not a candidate attribute"};
  }
  // A view has no terminator of its own, so the signal gets a copy that has one. A candidate
  // without an index goes to media section 0.
  const std::string line(text);
  g_signal_emit_by_name(webrtc, "add-ice-candidate", guint{c.sdp_mline_index.value_or(0)},
                        line.c_str());
  return {};
}

}  // namespace

boost::asio::awaitable<orvanel::Result<RtcSession>> RtcSession::create(IceConfig ice,
                                                                       RtcEventSender events,
                                                                       Role role,
                                                                       std::shared_ptr<const async::TimeSource> clock) {
  auto built = build_webrtc_pipeline(ice);
  if (!built) co_return orvanel::make_error("peer connection", built.error());
  auto [pipeline, webrtc] = std::move(*built);

  RtcSession session;
  // These shared objects must exist before connect_callbacks, which is given the data channel slot
  // and the remote video.
  session.data_channel = std::make_shared<DataChannelSlot>();
  session.data_channel->events = events;
  session.pending_candidates = std::make_shared<Guarded<std::vector<RemoteCandidate>>>();
  session.remote_description_set = std::make_shared<Guarded<bool>>();
  session.late_candidates = std::make_shared<std::atomic<std::size_t>>(0);
  session.remote_video = std::make_shared<RemoteVideo>();
  connect_callbacks(webrtc, events, session.data_channel, session.remote_video);
  // The session owns the pipeline through this object, so each error return below lets go of it by
  // dropping the session.
  session.peer_connection =
      std::make_shared<PeerConnection>(std::move(pipeline), webrtc, session.data_channel);
  GstElement* bin = session.peer_connection->pipeline();
  session.liveness = std::make_shared<PeerLiveness>(events, std::move(clock));
  // Installed before the pipeline starts, so the first packet received is already noted.
  watch_inbound(bin, session.liveness);

  // Only the host gets a video track. The viewer's stays null, which turns send_video_sample into
  // a successful no-op there.
  if (role == Role::Host) {
    auto src = add_h264_send_branch(bin, webrtc, events);
    if (!src) co_return orvanel::make_error("add video track", src.error());
    session.video_track = std::make_shared<VideoTrack>(std::move(*src));
  }
  if (gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    co_return orvanel::make_error("peer connection", "cannot start the pipeline");
  }
  if (role == Role::Host) {
    // No options: ordered, reliable, announced in band.
    GstWebRTCDataChannel* channel = nullptr;
    {
      std::lock_guard lock(session.data_channel->mutex);
      session.data_channel->claimed = true;  // a channel the viewer opens is not this one
    }
    g_signal_emit_by_name(webrtc, "create-data-channel", kSessionChannelLabel, nullptr, &channel);
    if (!channel) co_return orvanel::make_error("data channel", "webrtcbin made no channel");
    // The signal returns a reference that belongs to the caller; DataChannel's deleter gives it
    // back.
    bind_data_channel(DataChannel(channel, [](GstWebRTCDataChannel* c) { g_object_unref(c); }),
                      session.data_channel, events);
  }
  co_return session;
}

void RtcSession::request_key_frame() const {
  if (remote_video) ask_key_frame(*remote_video);
}

std::function<void()> RtcSession::key_frame_requester() const {
  // The weak pointer lets the returned function outlive the session without keeping the video
  // state alive; once that is gone, a call does nothing.
  return [weak = std::weak_ptr<RemoteVideo>(remote_video)] {
    if (auto video = weak.lock()) ask_key_frame(*video);
  };
}

boost::asio::awaitable<orvanel::Result<SignalPayload>> RtcSession::create_offer() const {
  GstElement* webrtc = peer_connection->webrtc();
  auto offer = co_await create_description(webrtc, true);
  if (!offer) co_return orvanel::make_error("create offer", offer.error());
  // The text is taken before the description is applied, and applying it is what starts candidate
  // gathering. The candidates are therefore not in the offer and travel as signals of their own.
  std::string sdp = description_text(offer->get());
  if (auto set = co_await set_description(webrtc, true, offer->get()); !set) {
    co_return orvanel::make_error("set local offer", set.error());
  }
  co_return SignalPayload{SignalPayload::Offer{std::move(sdp)}};
}

boost::asio::awaitable<orvanel::Result<std::optional<SignalPayload>>> RtcSession::handle_signal(
    SignalPayload payload) const {
  GstElement* webrtc = peer_connection->webrtc();
  if (auto* ice = std::get_if<SignalPayload::Ice>(&payload.value)) {
    RemoteCandidate candidate{std::move(ice->candidate.candidate),
                              std::move(ice->candidate.sdp_mid), ice->candidate.sdp_mline_index,
                              std::nullopt};
    bool remote_set = false;
    {
      std::lock_guard guard(remote_description_set->mutex);
      remote_set = remote_description_set->value;
    }
    if (remote_set) {
      // As before the description: a handful is all a peer needs, a flood is dropped.
      if (late_candidates->fetch_add(1) >= kMaxLateCandidates) co_return std::optional<SignalPayload>{};
      if (auto added = add_candidate(webrtc, candidate); !added) {
        co_return orvanel::make_error("add ice", added.error());
      }
    } else {
      std::lock_guard guard(pending_candidates->mutex);
      // A peer needs a handful; a flood before its description is dropped, not kept.
      auto& queued = pending_candidates->value;
      if (queued.size() < kMaxEarlyCandidates) queued.push_back(std::move(candidate));
    }
    co_return std::optional<SignalPayload>{};
  }

  const bool is_offer = std::holds_alternative<SignalPayload::Offer>(payload.value);
  const std::string& sdp = is_offer ? std::get<SignalPayload::Offer>(payload.value).sdp
                                    : std::get<SignalPayload::Answer>(payload.value).sdp;
  // An error from here goes back unlabelled, while later steps name the step that failed. Either
  // way the flag stays unset and candidates go on being queued.
  auto description =
      parse_description(is_offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  if (!description) co_return std::move(description).take_error();
  if (is_offer) prefer_offered_formats(webrtc, description->get()->sdp);
  if (auto set = co_await set_description(webrtc, false, description->get()); !set) {
    co_return orvanel::make_error(is_offer ? "set remote offer" : "set remote answer", set.error());
  }
  {
    // Set only once webrtcbin has accepted the description, and before the flush, so that
    // candidates arriving during the flush go straight to webrtcbin instead of into a queue
    // already emptied.
    std::lock_guard guard(remote_description_set->mutex);
    remote_description_set->value = true;
  }
  // A bad queued candidate ends the call here: the remote description stays applied, but an offer
  // gets no answer.
  if (auto flushed = co_await flush_ice(); !flushed) co_return std::move(flushed).take_error();
  if (!is_offer) co_return std::optional<SignalPayload>{};

  // An answer can only be made against an applied remote offer, and it must become the local
  // description before it is handed to the caller to send.
  auto answer = co_await create_description(webrtc, false);
  if (!answer) co_return orvanel::make_error("create answer", answer.error());
  std::string answer_sdp = description_text(answer->get());
  if (auto set = co_await set_description(webrtc, true, answer->get()); !set) {
    co_return orvanel::make_error("set local answer", set.error());
  }
  co_return std::optional<SignalPayload>{SignalPayload{SignalPayload::Answer{std::move(answer_sdp)}}};
}

boost::asio::awaitable<orvanel::Status> RtcSession::flush_ice() const {
  std::vector<RemoteCandidate> queued;
  {
    std::lock_guard guard(pending_candidates->mutex);
    // Swapping empties the queue in one step and keeps the lock off the calls into webrtcbin. The
    // first bad candidate ends the loop and the remainder is lost with the local vector: of three
    // with the second bad, the first is added and the third discarded.
    queued.swap(pending_candidates->value);
  }
  for (const auto& candidate : queued) {
    if (auto added = add_candidate(peer_connection->webrtc(), candidate); !added) {
      co_return orvanel::make_error("flush ice", added.error());
    }
  }
  co_return orvanel::Status{};
}

boost::asio::awaitable<orvanel::Status> RtcSession::send(std::vector<std::uint8_t> bytes) const {
  // Held to the end of the function, which is sound only because nothing here awaits: a coroutine
  // resumed on another thread would unlock the mutex from the wrong one. Keep co_await out of this
  // body.
  std::lock_guard lock(data_channel->mutex);
  if (!data_channel->channel) co_return orvanel::Error{"data channel not open"};
  guint64 buffered = 0;
  g_object_get(data_channel->channel.get(), "buffered-amount", &buffered, nullptr);
  // Over the limit the message is refused, not queued. The first refusal starts the stall clock,
  // and any later call that finds the buffer within the limit clears it.
  if (buffered > kMaxBufferedBytes) {
    const auto now = std::chrono::steady_clock::now();
    auto& since = data_channel->backed_up_since;
    if (!since) since = now;
    // The time is tested first, so the exchange marks the stall as reported only when it really is
    // due. The mark is not cleared here, so a second stall posts no further event.
    if (now - *since >= kStallLimit && !std::exchange(data_channel->stall_reported, true)) {
      ORVANEL_WARN("rtc", "the data channel has held over {} MiB unsent for {} s", kMaxBufferedBytes >> 20,
                   kStallLimit.count());
      data_channel->events.send(RtcEvent{RtcEvent::Failed{"the peer is not taking data"}});
    }
    co_return orvanel::make_error("dc send", "the peer is not taking data");
  }
  data_channel->backed_up_since.reset();
  // The bytes move to the heap so that GBytes can wrap them without a copy. The vector is deleted
  // with the last reference, which may be after this function has returned.
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  GBytes* message = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GError* error = nullptr;
  const gboolean sent =
      gst_webrtc_data_channel_send_data_full(data_channel->channel.get(), message, &error);
  // Drops this function's own reference whether or not the send worked; the channel holds its own
  // for as long as it needs the data.
  g_bytes_unref(message);
  if (!sent) co_return orvanel::make_error("dc send", detail::take_error_text(error, "send failed"));
  // Reached only after a successful send, so refused messages do not count as sending when the
  // peer's silence is judged.
  if (liveness) liveness->note_send();
  co_return orvanel::Status{};
}

boost::asio::awaitable<orvanel::Status> RtcSession::send_video_sample(
    std::vector<std::uint8_t> bytes) const {
  if (!video_track) co_return orvanel::Status{};
  if (auto written = video_track->write(std::move(bytes)); !written) {
    co_return orvanel::make_error("write sample", written.error());
  }
  if (liveness) liveness->note_send();
  co_return orvanel::Status{};
}

boost::asio::awaitable<orvanel::Status> RtcSession::send_video_sample(
    std::shared_ptr<const std::vector<std::uint8_t>> unit) const {
  // As in the overload above, but the unit stays shared and constant, so a caller can hand the
  // same one to several sessions.
  if (!video_track) co_return orvanel::Status{};
  if (auto written = video_track->write(std::move(unit)); !written) {
    co_return orvanel::make_error("write sample", written.error());
  }
  if (liveness) liveness->note_send();
  co_return orvanel::Status{};
}

std::optional<std::chrono::steady_clock::time_point> RtcSession::inbound_at() const {
  // Empty both without a liveness object and before the first packet, so a caller cannot tell the
  // two apart.
  return liveness ? liveness->heard_at() : std::nullopt;
}

boost::asio::awaitable<orvanel::Status> RtcSession::close() const {
  // The members stay set after closing, so later calls still find their objects and can report
  // errors. A session without a peer connection closes successfully.
  if (peer_connection) co_await peer_connection->close();
  co_return orvanel::Status{};
}

}  // namespace orvanel_core::rtc
