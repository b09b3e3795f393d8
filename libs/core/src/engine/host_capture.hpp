#pragma once
// The host's capture task: on every tick it captures the chosen display, encodes the picture,
// reads the pointer and hands one HostEncoded to the engine loop, unless the screen is still:
// when nothing was drawn (the X server's damage reports, then a compare with the last picture)
// and the pointer has not moved since the last picture, the tick captures and encodes nothing,
// and a picture of the unchanged screen goes out once every `keep_alive` so that the viewer
// sees a live stream. The first tick after a change sends it. It runs on a strand of its
// own and keeps at most one picture on its way: a tick that finds the previous picture's ticket
// still held is skipped before capturing, and ticks missed while busy are skipped, not
// replayed. The viewer steers it with CaptureCmd values, taken at the next tick; closing its
// command channel ends it at the next tick, aborting its handle at once.
//
//   auto [cmd_tx, cmd_rx] = async::make_channel<CaptureCmd>();
//   TaskHandle task = spawn_host_capture(runtime, std::move(cmd_rx), frames_tx);

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_protocol/messages/quality_preset.hpp"
#include "orvanel_protocol/messages/session_meta.hpp"

namespace orvanel_core::engine {

struct CaptureCmd {
  struct SelectDisplay {
    std::uint32_t index = 0;
  };
  struct SetQuality {
    orvanel_protocol::messages::QualityPreset preset;
  };
  // The viewer asked for a key frame: the next picture is one (at most one forced in 500 ms;
  // a request sooner waits for the next picture past that).
  struct KeyFrame {};
  std::variant<SelectDisplay, SetQuality, KeyFrame> value;
};

// One encoded picture on its way to the engine loop.
struct HostEncoded {
  std::uint8_t kind = 0;                             // KIND_JPEG or KIND_H264
  std::vector<std::uint8_t> payload;                 // the picture, sent as a frame of `kind`
  // H.264: `payload` is also the unit for the video track. The loop packs the frame from it
  // first and then hands the buffer itself to the track, so the unit is never copied whole.
  bool video_sample = false;
  std::optional<orvanel_protocol::messages::SessionMeta> meta;  // first frame, and after each command
  std::uint32_t monitor_width = 0;                   // the captured display before scaling
  std::uint32_t monitor_height = 0;
  std::int32_t monitor_x = 0;
  std::int32_t monitor_y = 0;
  std::optional<std::pair<float, float>> cursor;     // fractions of the display's size
  std::uint64_t session = 0;                         // the generation of the session it belongs to
  // Held for as long as the picture is still on its way (queued for the loop, being handled,
  // or waiting in a full queue to the service): the capture task captures nothing meanwhile.
  std::shared_ptr<const void> ticket;
};

// The host-frame channel's sending end for one session: every frame it sends carries `session`.
class HostFrameSender {
 public:
  HostFrameSender() = default;
  HostFrameSender(async::Sender<HostEncoded> tx, std::uint64_t session = 0)  // NOLINT(implicit)
      : tx_(std::move(tx)), session_(session) {}

  bool send(HostEncoded frame) const {
    frame.session = session_;
    return tx_.send(std::move(frame));
  }
  bool is_closed() const { return tx_.is_closed(); }
  void reset() { tx_.reset(); }

 private:
  async::Sender<HostEncoded> tx_;
  std::uint64_t session_ = 0;
};

// Capture width and tick period of a preset.
struct CaptureSettings {
  std::uint32_t max_width;
  std::chrono::milliseconds period;
};
CaptureSettings capture_settings(orvanel_protocol::messages::QualityPreset preset);

// What a host's capture task keeps from one session for the next: its capturer (the X
// connection, the shared-memory segment, the scaler's scratch rows), its picture buffer, its
// encoder and its pointer reader, every page of them already touched, so a new session's
// first picture pays none of their first use. It holds at most one set; a task takes the set
// when it starts (or builds its own when there is none) and puts it back when it ends. The
// capturer reads the display's geometry and the encoder starts a new stream for every session,
// so a screen that changed size or a different chosen display is met as by fresh parts.
class CaptureShelf {
 public:
  struct Parts;
  CaptureShelf();
  ~CaptureShelf();
  CaptureShelf(const CaptureShelf&) = delete;
  CaptureShelf& operator=(const CaptureShelf&) = delete;

  // The kept set, or none. While warm_up() is building one, waits for it (at most `limit`)
  // rather than building a second set beside it: call it off the loop.
  std::unique_ptr<Parts> take(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Keeps `parts` (the newest set when one is already kept).
  void put(std::unique_ptr<Parts> parts);
  // Builds a set, captures and encodes one picture with it (thrown away) and keeps it: run off
  // the loop before the first session, so that session finds its parts warm. Does nothing once
  // a task has taken from the shelf; quiet on failure.
  void warm_up();

 private:
  std::mutex mutex_;
  std::condition_variable warmed_;
  std::unique_ptr<Parts> parts_;
  bool warming_ = false;  // warm_up() is building a set
  bool taken_ = false;    // a task has asked for parts
};

// A still screen's picture interval; the viewer's track gate (kTrackGate) is twice as long.
inline constexpr std::chrono::milliseconds kKeepAlive{1000};

// `shelf`, when given, lends the task its parts and gets them back when the task ends.
async::TaskHandle spawn_host_capture(async::Runtime& runtime, async::Receiver<CaptureCmd> commands,
                                     HostFrameSender frames, std::shared_ptr<CaptureShelf> shelf = nullptr,
                                     std::chrono::milliseconds keep_alive = kKeepAlive);

}  // namespace orvanel_core::engine
