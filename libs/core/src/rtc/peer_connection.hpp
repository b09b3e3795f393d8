#pragma once
// The GStreamer side of one peer session: a pipeline holding webrtcbin (and, on the host, the
// H.264 send branch). Owned through RtcSession::peer_connection.

#include "gst_util.hpp"
#include "orvanel_core/rtc/key_frame_throttle.hpp"
#include "orvanel_core/rtc/rtc_session.hpp"

#include <gst/app/gstappsrc.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace orvanel_core::rtc {

class PeerConnection {
 public:
  PeerConnection(detail::GObjectRef<GstElement> pipeline, GstElement* webrtc,
                 std::shared_ptr<DataChannelSlot> slot);
  // A pipeline that was never closed is stopped on a thread of its own.
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  GstElement* webrtc() const { return webrtc_; }
  GstElement* pipeline() const { return pipeline_.get(); }

  // Closes the data channel (the peer learns it), unblocks the SCTP elements and stops the
  // pipeline on a thread of its own, waiting kCloseLimit at most; true the first time only.
  // A pipeline that does not stop by then is left behind on that thread (logged).
  boost::asio::awaitable<bool> close();

  static constexpr std::chrono::seconds kCloseLimit{2};

 private:
  detail::GObjectRef<GstElement> pipeline_;
  GstElement* webrtc_;  // owned by the pipeline
  std::shared_ptr<DataChannelSlot> slot_;
  std::atomic<bool> closed_{false};
};

// The host's outgoing H.264 track: the appsrc at the head of the send branch.
class VideoTrack {
 public:
  explicit VideoTrack(detail::GObjectRef<GstElement> appsrc) : appsrc_(std::move(appsrc)) {}
  // Queues one access unit; refuses it when the branch is not taking data.
  orvanel::Status write(std::vector<std::uint8_t> bytes);
  // The same without a copy: the buffer keeps `unit` alive until the pipeline is done with it.
  orvanel::Status write(std::shared_ptr<const std::vector<std::uint8_t>> unit);

  // Access units waiting in the appsrc past this are refused rather than queued without end.
  static constexpr std::uint64_t kMaxQueuedBytes = 8u << 20;

 private:
  detail::GObjectRef<GstElement> appsrc_;
};

// Builds the pipeline and webrtcbin with the ICE servers applied and UPnP off, without
// callbacks; the pipeline is not started. Error texts are the causes alone.
orvanel::Result<std::pair<detail::GObjectRef<GstElement>, GstElement*>> build_webrtc_pipeline(
    const IceConfig& ice);

// Adds appsrc -> h264parse -> rtph264pay to the pipeline and links it to a new
// send-only transceiver of webrtcbin offering the H.264 codec. A key frame the peer asks for
// (PLI or FIR, reaching the payloader as an upstream force-key-unit event) is posted as
// RtcEvent::KeyFrameWanted.
orvanel::Result<detail::GObjectRef<GstElement>> add_h264_send_branch(GstElement* pipeline,
                                                                    GstElement* webrtc,
                                                                    const RtcEventSender& events);

// The remote video track's pad, through which key frames are asked for, and the spacing of
// the requests. Filled on webrtcbin's thread when the track comes.
struct RemoteVideo {
  std::mutex mutex;
  GstPad* pad = nullptr;  // a reference, released with the record
  KeyFrameThrottle throttle;
  ~RemoteVideo();
};

// Connects webrtcbin's state, candidate, data-channel and pad-added callbacks.
void connect_callbacks(GstElement* webrtc, const RtcEventSender& events,
                       const std::shared_ptr<DataChannelSlot>& slot,
                       const std::shared_ptr<RemoteVideo>& remote_video);

// Links a new remote RTP pad to an appsink whose reader posts RtcEvent::Video, and keeps the
// pad in `remote_video`.
void attach_remote_track(GstElement* pipeline, GstPad* pad, const RtcEventSender& events,
                         RemoteVideo& remote_video);

// Sends one key-frame request (an upstream force-key-unit event, which the RTP session sends
// as a PLI) on the remote track, unless one went less than 500 ms ago.
void ask_key_frame(RemoteVideo& remote_video);

}  // namespace orvanel_core::rtc
