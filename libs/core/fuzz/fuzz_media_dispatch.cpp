// What each side of a live session does with each frame its peer sends: a host (its input
// queue behind a desktop that does not keep up, its capture commands) or a viewer (with or
// without its H.264 decoder, with the video track delivering or not). Whatever arrives, a
// frame makes at most one event and at most one capture command, the host shows nothing, only
// the host's clipboard_get asks for a reply, and the input queue stays within its bound.
//
// Input: one byte of setup, then frames of [kind][repeats][length, 2 bytes little-endian]
// [payload]; each frame is handled once, or 1 + repeats times in a flood.
//   setup bit 0  host (else viewer)
//   setup bit 1  the viewer decodes its H.264 pictures (as its picture worker does, but here
//                in line, so that a run stays deterministic)
//   setup bit 2  the video track has just delivered a unit
//   setup bit 3  the host has no input queue and no capture task
//   setup bit 4  a flood: frames are repeated
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "engine/media_dispatch.hpp"
#include "engine/live_session.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace {

namespace engine = orvanel_core::engine;
namespace input = orvanel_core::input;
namespace async = orvanel_core::async;
namespace msg = orvanel_protocol::messages;
namespace media = orvanel_protocol::media;

void check(bool ok) {
  if (!ok) std::abort();
}

// A desktop that takes no event until the input is over: the queue in front of it fills.
struct Stalled {
  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;
  std::size_t applied = 0;
};

class StalledSink final : public input::InputSink {
 public:
  explicit StalledSink(std::shared_ptr<Stalled> state) : state_(std::move(state)) {}
  void apply(const msg::InputEvent&, const input::InputTarget&) override {
    std::unique_lock lock(state_->mutex);
    state_->wake.wait(lock, [&] { return state_->released; });
    ++state_->applied;
  }

 private:
  std::shared_ptr<Stalled> state_;
};

// Making a decoder takes far longer than a run, so the viewers share one, handed from session
// to session as a viewer's one decoder goes from unit to unit: what it kept of earlier inputs
// is part of its state, as in a live session.
std::optional<orvanel_core::decode::H264Decoder>& shared_decoder() {
  static std::optional<orvanel_core::decode::H264Decoder> decoder = [] {
    auto made = orvanel_core::decode::H264Decoder::create();
    check(static_cast<bool>(made));
    return std::optional<orvanel_core::decode::H264Decoder>(std::move(*made));
  }();
  return decoder;
}

// Most events the queue may hold: kMaxWaiting of other kinds, each with a pointer move beside it.
constexpr std::size_t kMostWaiting = 2 * input::InputQueue::kMaxWaiting + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  const bool host = (setup & 1) != 0;

  auto [events_tx, events_rx] = async::make_channel<engine::CoreEvent>();
  auto [capture_tx, capture_rx] = async::make_channel<engine::CaptureCmd>();
  auto stalled = std::make_shared<Stalled>();
  std::size_t input_frames = 0;

  {
    engine::LiveSession session;
    session.session_id = "fuzz";
    session.role = host ? msg::Role::Host : msg::Role::Viewer;
    const bool decodes = (setup & 2) != 0 && !host;
    if ((setup & 4) != 0) session.track_video_at = async::Clock::now();
    if (host && (setup & 8) == 0) {
      session.injector = std::make_unique<input::InputQueue>(std::make_unique<StalledSink>(stalled));
      session.capture_tx = capture_tx;
    }

    std::size_t at = 1;
    while (at + 4 <= size) {
      const std::uint8_t kind = data[at];
      const unsigned repeats = (setup & 16) != 0 ? data[at + 1] : 0;
      std::size_t length = data[at + 2] | (std::size_t{data[at + 3]} << 8);
      at += 4;
      if (length > size - at) length = size - at;
      const std::span<const std::uint8_t> payload(data + at, length);
      at += length;

      for (unsigned i = 0; i <= repeats; ++i) {
        if (kind == media::KIND_INPUT) ++input_frames;
        auto reply = engine::handle_media(kind, payload, session, events_tx);
        if (decodes && kind == media::KIND_H264) {
          // What the worker does with the picture the dispatch would hand it: any input is a
          // picture, nothing, or an error, never a crash.
          auto picture = shared_decoder()->decode_to_jpeg(payload);
          if (picture && *picture) check(picture->value().width > 0 && picture->value().height > 0);
        }
        if (reply) check(host && kind == media::KIND_INPUT &&
                         reply->first == engine::kReadClipboard && reply->second.empty());

        std::size_t made = 0;
        while (auto event = events_rx.try_receive()) {
          ++made;
          if (auto* frame = std::get_if<engine::CoreEvent::Frame>(&event->value))
            check(frame->data_b64.size() <= 4 * ((length + 2) / 3) + 4 || kind == media::KIND_H264);
        }
        check(made <= 1);
        check(!host || made == 0);

        std::size_t commands = 0;
        while (capture_rx.try_receive()) ++commands;
        check(commands <= 1);

        if (session.injector) check(session.injector->waiting() <= kMostWaiting);
        if (kind != media::KIND_INPUT) check(commands == 0);
      }
    }

    {
      std::lock_guard lock(stalled->mutex);
      stalled->released = true;
    }
    stalled->wake.notify_all();
  }  // the session ends: its queue drops what waits and finishes the event in progress

  // Nothing but input frames reached the desktop.
  check(stalled->applied <= input_frames);
  return 0;
}
