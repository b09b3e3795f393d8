#pragma once
// One WebRTC peer session of a live session, on GStreamer's webrtcbin: one peer connection,
// at most one data channel ("session") and, on the host, one outgoing H.264 track.
//
//   auto s = co_await RtcSession::create(ice, events, Role::Host);   // or Role::Viewer
//   auto offer = co_await s->create_offer();                          // host: SignalPayload::Offer
//   auto reply = co_await s->handle_signal(payload);                  // an answer to an offer
//   co_await s->send(frame);                                          // one data-channel message
//   co_await s->send_video_sample(access_unit);                       // host's track
//   co_await s->close();                                              // teardown
//
// Everything the connection does later (local candidates, messages, received video, connected,
// failed) arrives as RtcEvent on the events channel. Callbacks run on GStreamer's threads and
// only post events or fill the data-channel slot. The operations are awaited one at a time by
// the engine's task; each resumes on the awaiting coroutine's executor.

#include "orvanel_core/async/time_source.hpp"
#include "orvanel_core/rtc/ice_config.hpp"
#include "orvanel_core/rtc/rtc_event.hpp"
#include "orvanel_protocol/messages/signal_payload.hpp"
#include "orvanel_protocol/messages/role.hpp"
#include "orvanel_protocol/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace orvanel_core::rtc {

class PeerConnection;
class PeerLiveness;
class VideoTrack;
struct RemoteVideo;

// A reference to one of webrtcbin's data channels.
using DataChannel = std::shared_ptr<GstWebRTCDataChannel>;

// The open data channel, once there is one. Filled on GStreamer's threads by the open handler,
// which cannot await, so this is a plain mutex; nothing holding it waits on anything but the
// channel's own non-blocking send.
struct DataChannelSlot {
  std::mutex mutex;
  DataChannel channel;
  bool sealed = false;   // the session is closing: no channel is taken and nothing is sent
  bool claimed = false;  // the session's channel is bound; any other is closed
  // Since when the channel has held more than kMaxBufferedBytes unsent; one Failed is posted
  // once that lasts kStallLimit (the peer is gone, or takes nothing).
  std::optional<std::chrono::steady_clock::time_point> backed_up_since;
  bool stall_reported = false;
  RtcEventSender events;
};

// Bytes a data channel may hold unsent before sends are refused.
inline constexpr std::uint64_t kMaxBufferedBytes = 4u << 20;
inline constexpr std::chrono::seconds kStallLimit{3};

// The one data channel a session uses.
inline constexpr const char* kSessionChannelLabel = "session";

// A remote candidate in the stack's form; the username fragment is always none here.
struct RemoteCandidate {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
};

// A value behind a mutex. The session's operations hold it only between two awaits, never
// across one, and never hold two at once.
// Remote candidates kept while no remote description is set; later ones are dropped.
inline constexpr std::size_t kMaxEarlyCandidates = 64;
// Remote candidates taken once it is set; later ones are dropped.
inline constexpr std::size_t kMaxLateCandidates = 64;

template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

class RtcSession {
 public:
  using SignalPayload = orvanel_protocol::messages::SignalPayload;

  // Builds the peer connection (and, on the host, the H.264 track and the data channel
  // "session"). Errors: "peer connection: ", "add video track: ", "data channel: " + cause.
  // `clock`: the time in which inbound_at() is told (none: steady time).
  static boost::asio::awaitable<orvanel::Result<RtcSession>> create(
      IceConfig ice, RtcEventSender events, orvanel_protocol::messages::Role role,
      std::shared_ptr<const async::TimeSource> clock = nullptr);

  // SignalPayload::Offer with the offer's SDP; does not wait for gathering.
  // Errors: "create offer: ", "set local offer: ".
  boost::asio::awaitable<orvanel::Result<SignalPayload>> create_offer() const;

  // Offer: applied, answered (SignalPayload::Answer). Answer: applied. Ice: added, or queued
  // until a remote description is set. Errors: the SDP parser's message alone, "set remote
  // offer: ", "create answer: ", "set local answer: ", "set remote answer: ", "add ice: ", and
  // flush_ice's error unchanged.
  boost::asio::awaitable<orvanel::Result<std::optional<SignalPayload>>> handle_signal(
      SignalPayload payload) const;

  // Adds every queued remote candidate in arrival order; the first failure ("flush ice: ")
  // ends it and drops the rest.
  boost::asio::awaitable<orvanel::Status> flush_ice() const;

  // One binary data-channel message. Errors: "data channel not open", "dc send: " (a message
  // over 65536 bytes is refused this way, the channel staying open; so is any message while
  // the channel holds more than kMaxBufferedBytes unsent).
  boost::asio::awaitable<orvanel::Status> send(std::vector<std::uint8_t> bytes) const;

  // One H.264 access unit (Annex-B) on the host's track, 66 ms long; nothing on the viewer.
  // Errors: "write sample: ".
  boost::asio::awaitable<orvanel::Status> send_video_sample(std::vector<std::uint8_t> bytes) const;
  // The same for a unit that is shared: the track holds it, uncopied, until it has been sent.
  boost::asio::awaitable<orvanel::Status> send_video_sample(
      std::shared_ptr<const std::vector<std::uint8_t>> unit) const;

  // Viewer: asks the host for a key frame over RTCP (a PLI on the remote track), at most once
  // in 500 ms; a request sooner, or before the track has come, does nothing. Safe to call from
  // any thread, and after close.
  void request_key_frame() const;
  // The same as a callable that holds the session weakly, for a thread that outlives it.
  std::function<void()> key_frame_requester() const;
  // Closes the peer connection: the pipeline stops on a thread of its own, so no GStreamer
  // streaming thread and no runtime worker is blocked by it. A second close does nothing.
  boost::asio::awaitable<orvanel::Status> close() const;

  // When the connection last received a packet of the peer (any kind: media, RTCP, SCTP,
  // connectivity checks), in the clock given to create(); none before the first. Never waits.
  std::optional<std::chrono::steady_clock::time_point> inbound_at() const;

  std::shared_ptr<PeerConnection> peer_connection;
  std::shared_ptr<DataChannelSlot> data_channel;
  std::shared_ptr<Guarded<std::vector<RemoteCandidate>>> pending_candidates;
  std::shared_ptr<Guarded<bool>> remote_description_set;
  std::shared_ptr<std::atomic<std::size_t>> late_candidates;  // added after the description
  std::shared_ptr<VideoTrack> video_track;  // host only
  std::shared_ptr<RemoteVideo> remote_video;  // viewer: the host's track, once it has come
  std::shared_ptr<PeerLiveness> liveness;   // whether the peer still answers what is sent
};

// Installs the open handler (stores the channel in the slot, posts Connected) and the message
// handler (posts Message for text and binary messages alike). Never waits, cannot fail.
void bind_data_channel(DataChannel channel, std::shared_ptr<DataChannelSlot> slot,
                       RtcEventSender events);

}  // namespace orvanel_core::rtc
