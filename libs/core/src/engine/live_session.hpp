#pragma once
// The engine loop's record of the one live session, with what lives only as long as it does.
// It belongs to the loop alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core/async/select.hpp"
#include "orvanel_core/decode/h264_decoder.hpp"
#include "host_capture.hpp"
#include "orvanel_core/input/input_queue.hpp"
#include "orvanel_core/rtc/rtc_session.hpp"
#include "orvanel_protocol/messages/role.hpp"
#include "orvanel_protocol/messages/session_meta.hpp"
#include "session_path.hpp"

namespace orvanel_core::engine {

// For this long after the video track's last unit, the pictures that come as frames (the data
// channel's or the relay's copies of the track's) are not shown: twice a still screen's picture
// interval, so a stream of keep-alive pictures is not taken for a track that has stopped.
inline constexpr std::chrono::milliseconds kTrackGate = 2 * kKeepAlive;

class CursorCoalescer;
class PictureWorker;

struct LiveSession {
  std::string session_id;
  std::uint64_t generation = 0;  // stamped on its peer session's events and its host frames
  orvanel_protocol::messages::Role role = orvanel_protocol::messages::Role::Viewer;
  std::optional<rtc::RtcSession> rtc;            // none: the session runs over the relay
  // Viewer only; none when no decoder could be made.
  std::shared_ptr<PictureWorker> pictures;
  std::shared_ptr<CursorCoalescer> cursor;       // viewer only: the host's cursor positions
  std::unique_ptr<input::InputQueue> injector;   // host only: replays the viewer's input
  std::optional<async::Sender<CaptureCmd>> capture_tx;  // host only
  std::optional<async::TaskHandle> capture_task;        // host only
  SessionPath path;
  // Host: the last metadata sent, and the path it went (true: the data channel). It goes
  // again with the first picture on another path (the data channel opened, the session moved
  // to the relay), so a viewer that reads only that path learns the picture's size first.
  std::optional<orvanel_protocol::messages::SessionMeta> last_meta;
  bool meta_on_channel = false;
  // The service answered a message of this session with "not a member of this session": it
  // no longer knows the session (it restarted meanwhile), so only the direct path carries it.
  bool unknown_to_service = false;
  std::optional<async::Instant> track_video_at;  // the last unit of the video track (kTrackGate)
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  // The largest picture any metadata of the session announced (its pictures or its display):
  // a larger H.264 picture is refused. The largest, since the track's pictures and the data
  // channel's metadata are not ordered with each other when the size changes.
  std::uint32_t max_picture_width = 0;
  std::uint32_t max_picture_height = 0;
  // The peer closed the session's data channel: the session ends as lost unless the service's
  // peer_left comes first.
  std::optional<async::Instant> lost_deadline;
  // Whether the peer still answers (peer_watch.cpp): when it was last heard on each path, in
  // the engine's time, and the next keep-alive and look.
  async::Instant heard_direct{};
  async::Instant heard_relay{};
  bool peer_keeps_alive = false;   // a keep-alive came: the peer sends them on every path
  std::optional<async::Instant> keepalive_deadline;
};

}  // namespace orvanel_core::engine
