#include "host_capture.hpp"

#include "orvanel_core/capture/displays.hpp"
#include "orvanel_core/capture/screen_capturer.hpp"
#include "orvanel_core/capture/screen_changes.hpp"
#include "orvanel_core/encode/build_encoder.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_core/async/time_source.hpp"
#include "orvanel_core/rtc/key_frame_throttle.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "pointer_reader.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvanel_core::engine {

namespace {

namespace msg = orvanel_protocol::messages;
namespace media = orvanel_protocol::media;
using namespace std::chrono_literals;
constexpr const char* kModule = "orvanel_core::engine";
// The longest a stream goes without a key frame: what 30 pictures take at the slowest preset.
constexpr auto kKeyFrameAtLeast = 4s;

}  // namespace

struct CaptureShelf::Parts {
  capture::ScreenCapturer capturer;
  capture::I420Picture picture;  // the newest capture: the encoder reads it before the next tick
  capture::I420Picture sent;     // the last picture encoded, to tell a still screen
  std::unique_ptr<capture::ScreenChanges> changes;  // none: every tick captures
  std::unique_ptr<encode::VideoEncoder> encoder;
  msg::QualityPreset preset = msg::QualityPreset::Medium;  // the encoder's
  std::unique_ptr<detail::PointerReader> pointer;

  // Ready for a session's first picture: the primary display at the Medium preset, the encoder
  // starting a new stream.
  orvanel::Status prepare() {
    auto primary = capture::primary_index();
    capturer.index = primary ? *primary : 0;
    capturer.max_width = capture_settings(msg::QualityPreset::Medium).max_width;
    if (auto st = capturer.refresh_geometry(); !st) return st;
    if (encoder && preset == msg::QualityPreset::Medium) {
      encoder->restart();
    } else {
      encoder = encode::build_encoder_for(msg::QualityPreset::Medium);
      preset = msg::QualityPreset::Medium;
    }
    if (!pointer) pointer = detail::PointerReader::open();
    if (!changes) changes = capture::ScreenChanges::open();
    return {};
  }
};

CaptureShelf::CaptureShelf() = default;
CaptureShelf::~CaptureShelf() = default;

std::unique_ptr<CaptureShelf::Parts> CaptureShelf::take(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  taken_ = true;
  warmed_.wait_for(lock, limit, [this] { return !warming_; });
  return std::move(parts_);
}

void CaptureShelf::put(std::unique_ptr<Parts> parts) {
  if (!parts) return;
  std::unique_ptr<Parts> older;  // freed outside the lock
  std::lock_guard lock(mutex_);
  older = std::exchange(parts_, std::move(parts));
}

void CaptureShelf::warm_up() {
  {
    std::lock_guard lock(mutex_);
    if (taken_ || parts_ || warming_) return;
    warming_ = true;
  }
  auto parts = std::make_unique<Parts>();
  if (parts->prepare() && parts->capturer.capture_i420(parts->picture)) {
    (void)parts->encoder->encode(parts->picture);
    parts->sent = parts->picture;  // the buffer a session's second picture is captured into
  }
  {
    std::lock_guard lock(mutex_);
    warming_ = false;
    if (!parts_) parts_ = std::move(parts);
  }
  warmed_.notify_all();
}

namespace {

class CaptureTask {
 public:
  CaptureTask(async::Receiver<CaptureCmd> commands, HostFrameSender frames, std::shared_ptr<CaptureShelf> shelf,
              std::chrono::milliseconds keep_alive)
      : commands_(std::move(commands)), frames_(std::move(frames)), shelf_(std::move(shelf)), keep_alive_(keep_alive) {}

  boost::asio::awaitable<void> run() {
    if (shelf_) parts_ = shelf_->take();
    if (!parts_) parts_ = std::make_unique<CaptureShelf::Parts>();
    // Back on the shelf however the task ends (its commands closed, aborted, a failure), and
    // before its end is reported, so the next session's task finds them.
    struct GiveBack {
      CaptureTask* t;
      ~GiveBack() {
        if (t->shelf_) t->shelf_->put(std::move(t->parts_));
      }
    } give_back{this};
    if (auto st = parts_->prepare(); !st) {
      ORVANEL_ERROR(kModule, "capture init: {}", st.error());
      co_return;
    }
    period_ = capture_settings(msg::QualityPreset::Medium).period;
    next_tick_ = async::Clock::now();
    // One timer for the task's life and the commands taken when it fires: on a still screen
    // the ticks are most of what the host does, and a wait on the timer alone wakes one worker
    // where a select over the commands as well hands each tick on between workers. A command
    // waits for the next tick (a quality change then ticks at once, at the new preset); an
    // abort ends the wait at once.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (running_) {
      while (running_) {
        auto c = commands_.try_receive();
        if (!c) break;
        command(std::move(c));
      }
      if (running_ && commands_.closed()) command(std::nullopt);
      if (!running_) break;
      if (async::Clock::now() >= next_tick_) {
        tick();
        continue;
      }
      timer.expires_at(next_tick_);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }

 private:
  void command(std::optional<CaptureCmd> c) {
    if (!c) {
      running_ = false;
      return;
    }
    if (std::holds_alternative<CaptureCmd::KeyFrame>(c->value)) {
      key_frame_wanted_ = true;
      return;  // the picture's size and display stay: no new metadata
    }
    if (auto* q = std::get_if<CaptureCmd::SetQuality>(&c->value)) {
      const auto settings = capture_settings(q->preset);
      parts_->capturer.max_width = settings.max_width;
      parts_->encoder = encode::build_encoder_for(q->preset);
      parts_->preset = q->preset;
      period_ = settings.period;
      next_tick_ = async::Clock::now();
    } else if (auto* d = std::get_if<CaptureCmd::SelectDisplay>(&c->value)) {
      if (auto st = parts_->capturer.set_display(d->index); !st) ORVANEL_WARN(kModule, "set display: {}", st.error());
    }
    meta_sent_ = false;
  }

  void tick() {
    next_tick_ += period_;
    // A tick that finds a late clock or the previous picture still on its way leaves the
    // schedule, not a backlog: the next tick is one period after the end of this one.
    struct Reschedule {
      CaptureTask* t;
      ~Reschedule() {
        const auto now = async::Clock::now();
        if (t->next_tick_ <= now) t->next_tick_ = now + t->period_;
      }
    } reschedule{this};
    if (!on_its_way_.expired()) return;
    capture::ScreenCapturer& capturer = parts_->capturer;
    if (parts_->pointer) parts_->pointer->ask();  // answered while the damage reports are read
    // A still screen (nothing drawn, the pointer where it was) is neither captured nor encoded,
    // but a picture still goes out once every keep_alive_. What was drawn stays pending until
    // a picture has gone out, whatever fails before that.
    if (!parts_->changes || parts_->changes->take()) drawn_ = true;
    std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
    if (parts_->pointer) pointer = parts_->pointer->position();
    const auto now = async::Clock::now();
    // A key frame the viewer asked for goes out on the next tick, still screen or not.
    const bool due = !meta_sent_ || key_frame_wanted_ || pointer != sent_pointer_ || now - sent_at_ >= keep_alive_;
    if (!due && !drawn_) return;
    if (auto st = capturer.capture_i420(parts_->picture); !st) {
      ORVANEL_WARN(kModule, "capture: {}", st.error());
      return;
    }
    // Drawn, but to the same pixels (or on another display).
    if (!due && capture::same_picture(parts_->picture, parts_->sent)) {
      drawn_ = false;
      return;
    }
    if (key_frame_wanted_ && key_frames_.allow(async::Clock::now())) {
      key_frame_wanted_ = false;
      parts_->encoder->force_key_frame();
    }
    HostEncoded out;
    if (pointer) {
      const float w = static_cast<float>(std::max<std::uint32_t>(capturer.width, 1));
      const float h = static_cast<float>(std::max<std::uint32_t>(capturer.height, 1));
      out.cursor = std::pair{static_cast<float>(pointer->first - capturer.x) / w,
                             static_cast<float>(pointer->second - capturer.y) / h};
    }
    // A viewer that lost a picture (a path that changed under the stream) waits for the next
    // key frame; the encoder's 30-picture rhythm brings one within 4 s at every preset only
    // while the screen changes, so a still screen's keep-alive pictures bring one too.
    if (now - key_at_ >= kKeyFrameAtLeast) parts_->encoder->restart();
    auto encoded = parts_->encoder->encode(parts_->picture);
    if (!encoded) {
      ORVANEL_WARN(kModule, "encode: {}", encoded.error());
      return;
    }
    if (auto* h = std::get_if<encode::EncodedFrame::H264>(&encoded->value); h && h->keyframe) key_at_ = now;
    std::swap(parts_->picture, parts_->sent);
    const capture::I420Picture* picture = &parts_->sent;
    drawn_ = false;
    sent_pointer_ = pointer;
    sent_at_ = now;
    std::string codec;
    if (auto* h = std::get_if<encode::EncodedFrame::H264>(&encoded->value)) {
      out.kind = media::KIND_H264;
      codec = "h264";
      out.payload = std::move(h->data);
      out.video_sample = true;
    } else {
      out.kind = media::KIND_JPEG;
      codec = "jpeg";
      out.payload = std::move(std::get<encode::EncodedFrame::Jpeg>(encoded->value).data);
    }
    if (!meta_sent_) {
      meta_sent_ = true;
      auto displays = capture::list_displays();
      out.meta = msg::SessionMeta{picture->width,
                                  picture->height,
                                  capturer.width,
                                  capturer.height,
                                  codec,
                                  displays ? std::move(*displays) : std::vector<msg::DisplayInfo>{},
                                  static_cast<std::uint32_t>(capturer.index)};
    }
    out.monitor_width = capturer.width;
    out.monitor_height = capturer.height;
    out.monitor_x = capturer.x;
    out.monitor_y = capturer.y;
    auto ticket = std::make_shared<const int>(0);
    on_its_way_ = ticket;
    out.ticket = std::move(ticket);
    if (!frames_.send(std::move(out))) running_ = false;
  }

  async::Receiver<CaptureCmd> commands_;
  HostFrameSender frames_;
  std::shared_ptr<CaptureShelf> shelf_;
  std::unique_ptr<CaptureShelf::Parts> parts_;
  std::chrono::milliseconds period_{66};
  async::Instant next_tick_;
  std::weak_ptr<const void> on_its_way_;  // the ticket of the last picture sent
  std::chrono::milliseconds keep_alive_;
  async::Instant sent_at_{};                 // when the last picture was encoded
  async::Instant key_at_ = async::Clock::now();  // when the last key frame was
  std::optional<std::pair<std::int32_t, std::int32_t>> sent_pointer_;  // the pointer with it
  bool drawn_ = true;                        // damage reported since the last picture
  bool meta_sent_ = false;
  bool key_frame_wanted_ = false;
  rtc::KeyFrameThrottle key_frames_;
  bool running_ = true;
};

}  // namespace

CaptureSettings capture_settings(msg::QualityPreset preset) {
  switch (preset) {
    case msg::QualityPreset::Low:
      return {800, 125ms};
    case msg::QualityPreset::High:
      return {1920, 50ms};
    default:
      return {1280, 66ms};
  }
}

async::TaskHandle spawn_host_capture(async::Runtime& runtime, async::Receiver<CaptureCmd> commands,
                                     HostFrameSender frames, std::shared_ptr<CaptureShelf> shelf,
                                     std::chrono::milliseconds keep_alive) {
  auto task = std::make_shared<CaptureTask>(std::move(commands), std::move(frames), std::move(shelf), keep_alive);
  return runtime.spawn([task]() -> boost::asio::awaitable<void> { co_await task->run(); });
}

}  // namespace orvanel_core::engine
