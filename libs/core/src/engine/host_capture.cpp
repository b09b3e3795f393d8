#include "orvanel_core/engine/host_capture.hpp"

#include "orvanel_core/capture/displays.hpp"
#include "orvanel_core/capture/screen_capturer.hpp"
#include "orvanel_core/encode/build_encoder.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_core/async/select.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "pointer_reader.hpp"

namespace orvanel_core::engine {

namespace {

namespace msg = orvanel_protocol::messages;
namespace media = orvanel_protocol::media;
using namespace std::chrono_literals;
constexpr const char* kModule = "orvanel_core::engine";

class CaptureTask {
 public:
  CaptureTask(async::Receiver<CaptureCmd> commands, HostFrameSender frames)
      : commands_(std::move(commands)), frames_(std::move(frames)) {}

  boost::asio::awaitable<void> run() {
    auto primary = capture::primary_index();
    capturer_.index = primary ? *primary : 0;
    capturer_.max_width = capture_settings(msg::QualityPreset::Medium).max_width;
    if (auto st = capturer_.refresh_geometry(); !st) {
      ORVANEL_ERROR(kModule, "capture init: {}", st.error());
      co_return;
    }
    encoder_ = encode::build_encoder_for(msg::QualityPreset::Medium);
    period_ = capture_settings(msg::QualityPreset::Medium).period;
    next_tick_ = async::Clock::now();
    pointer_ = detail::PointerReader::open();
    while (running_) {
      co_await async::select(async::on(commands_, [this](std::optional<CaptureCmd> c) { command(std::move(c)); }),
                             async::at(next_tick_, [this] { tick(); }));
    }
  }

 private:
  void command(std::optional<CaptureCmd> c) {
    if (!c) {
      running_ = false;
      return;
    }
    if (auto* q = std::get_if<CaptureCmd::SetQuality>(&c->value)) {
      const auto settings = capture_settings(q->preset);
      capturer_.max_width = settings.max_width;
      encoder_ = encode::build_encoder_for(q->preset);
      period_ = settings.period;
      next_tick_ = async::Clock::now();
    } else if (auto* d = std::get_if<CaptureCmd::SelectDisplay>(&c->value)) {
      if (auto st = capturer_.set_display(d->index); !st) ORVANEL_WARN(kModule, "set display: {}", st.error());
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
    if (pointer_) pointer_->ask();  // answered while the screen is read
    // One picture buffer for the task's whole life: the encoder reads it before the next tick.
    if (auto st = capturer_.capture_i420(picture_); !st) {
      ORVANEL_WARN(kModule, "capture: {}", st.error());
      return;
    }
    const capture::I420Picture* picture = &picture_;
    HostEncoded out;
    if (pointer_) {
      if (auto p = pointer_->position()) {
        const float w = static_cast<float>(std::max<std::uint32_t>(capturer_.width, 1));
        const float h = static_cast<float>(std::max<std::uint32_t>(capturer_.height, 1));
        out.cursor = std::pair{static_cast<float>(p->first - capturer_.x) / w,
                               static_cast<float>(p->second - capturer_.y) / h};
      }
    }
    auto encoded = encoder_->encode(*picture);
    if (!encoded) {
      ORVANEL_WARN(kModule, "encode: {}", encoded.error());
      return;
    }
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
                                  capturer_.width,
                                  capturer_.height,
                                  codec,
                                  displays ? std::move(*displays) : std::vector<msg::DisplayInfo>{},
                                  static_cast<std::uint32_t>(capturer_.index)};
    }
    out.monitor_width = capturer_.width;
    out.monitor_height = capturer_.height;
    out.monitor_x = capturer_.x;
    out.monitor_y = capturer_.y;
    auto ticket = std::make_shared<const int>(0);
    on_its_way_ = ticket;
    out.ticket = std::move(ticket);
    if (!frames_.send(std::move(out))) running_ = false;
  }

  async::Receiver<CaptureCmd> commands_;
  HostFrameSender frames_;
  capture::ScreenCapturer capturer_;
  capture::I420Picture picture_;
  std::unique_ptr<encode::VideoEncoder> encoder_;
  std::unique_ptr<detail::PointerReader> pointer_;
  std::chrono::milliseconds period_{66};
  async::Instant next_tick_;
  std::weak_ptr<const void> on_its_way_;  // the ticket of the last picture sent
  bool meta_sent_ = false;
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
                                     HostFrameSender frames) {
  auto task = std::make_shared<CaptureTask>(std::move(commands), std::move(frames));
  return runtime.spawn([task]() -> boost::asio::awaitable<void> { co_await task->run(); });
}

}  // namespace orvanel_core::engine
