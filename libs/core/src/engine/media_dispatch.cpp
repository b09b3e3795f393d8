// What a received media or control frame of the live session does on this side.

#include "media_dispatch.hpp"

#include <algorithm>
#include <variant>

#include "picture_event.hpp"
#include "orvanel_protocol/json/parse.hpp"
#include "orvanel_protocol/json/utf8.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "orvanel_protocol/messages/input_event.hpp"
#include "orvanel_protocol/messages/session_meta.hpp"
#include "cursor_coalescer.hpp"
#include "picture_worker.hpp"

namespace orvanel_core::engine {

namespace {

namespace media = orvanel_protocol::media;
namespace msg = orvanel_protocol::messages;

// The most a frame of each kind may carry; a bigger one is dropped before it is read.
constexpr std::size_t kMaxPicture = 8 << 20;
constexpr std::size_t kMaxSmallJson = 64 << 10;  // input events, metadata, the cursor
// An input frame may be as long as clipboard_set with kMaxClipboard bytes of text, each byte
// written as a six-character escape at worst; every other input event keeps kMaxSmallJson.
constexpr std::size_t kMaxInputFrame = 6 * kMaxClipboard + kMaxSmallJson;

std::size_t size_cap(std::uint8_t kind) {
  switch (kind) {
    case media::KIND_JPEG:
    case media::KIND_H264: return kMaxPicture;
    case media::KIND_CLIPBOARD: return kMaxClipboard;
    case media::KIND_INPUT: return kMaxInputFrame;
    default: return kMaxSmallJson;
  }
}

constexpr const char* kClipboardTooLargeStatus =
    "The remote clipboard is too large to copy (over 1 MiB).";
constexpr const char* kClipboardNoTextStatus = "The remote clipboard holds no text that can be copied.";

// Past kMaxSmallJson only clipboard_set is read, and only with at most kMaxClipboard of text.
bool within_input_limits(const msg::InputEvent& event, std::size_t frame_size) {
  if (const auto* set = std::get_if<msg::InputEvent::ClipboardSet>(&event.value))
    return set->text.size() <= kMaxClipboard;
  return frame_size <= kMaxSmallJson;
}

// While the video track delivers, the copies of its pictures that come as frames are ignored:
// the picture worker would decode each picture twice (and, a copy replacing a waiting unit,
// drop pictures until the next IDR). A host on a still screen sends a picture a second, so the
// gate stays shut for twice that.
bool gated(const LiveSession& session) {
  return session.track_video_at && async::Clock::now() - *session.track_video_at < kTrackGate;
}

std::optional<Reply> handle_input(std::string_view text, LiveSession& session) {
  if (session.role != msg::Role::Host) return std::nullopt;
  // A flood is dropped before it costs a parse: the queue would drop it anyway.
  if (session.injector && session.injector->waiting() >= input::InputQueue::kMaxWaiting) return std::nullopt;
  auto event = msg::InputEvent::deserialize(text);
  if (!event || !within_input_limits(*event, text.size())) return std::nullopt;
  if (std::holds_alternative<msg::InputEvent::ClipboardGet>(event->value)) return Reply{kReadClipboard, {}};
  if (auto* d = std::get_if<msg::InputEvent::SelectDisplay>(&event->value)) {
    if (session.capture_tx) (void)session.capture_tx->send(CaptureCmd{CaptureCmd::SelectDisplay{d->index}});
    return std::nullopt;
  }
  if (auto* q = std::get_if<msg::InputEvent::SetQuality>(&event->value)) {
    if (session.capture_tx)
      (void)session.capture_tx->send(CaptureCmd{CaptureCmd::SetQuality{msg::QualityPreset::parse(q->preset)}});
    return std::nullopt;
  }
  if (session.injector) session.injector->push(std::move(*event));
  return std::nullopt;
}

void handle_cursor(std::string_view text, const LiveSession& session, const async::Sender<CoreEvent>& events) {
  auto value = orvanel_protocol::json::parse(text);
  if (!value || !value->is_object()) return;
  const auto x = value->find("x");
  const auto y = value->find("y");
  if (!x || !y || !x->is_number() || !y->is_number()) return;
  const CoreEvent::Cursor position{static_cast<float>(x->as_double()), static_cast<float>(y->as_double())};
  if (session.cursor)
    session.cursor->submit(position);
  else
    (void)events.send(CoreEvent{position});
}

}  // namespace

std::optional<Reply> handle_media(std::uint8_t kind, std::span<const std::uint8_t> payload, LiveSession& session,
                                  const async::Sender<CoreEvent>& events) {
  if (payload.size() > size_cap(kind)) return std::nullopt;
  const std::string_view text = media::as_text(payload);
  // Pictures, metadata, cursor and clipboard come only from a host: a viewer sends input alone.
  if (session.role == msg::Role::Host && kind != media::KIND_INPUT) return std::nullopt;
  switch (kind) {
    case media::KIND_JPEG:
      if (gated(session)) return std::nullopt;
      emit_jpeg(events, std::vector<std::uint8_t>(payload.begin(), payload.end()), session.frame_width,
                session.frame_height);
      return std::nullopt;
    case media::KIND_H264: {
      if (gated(session) || !session.pictures) return std::nullopt;
      session.pictures->submit(std::vector<std::uint8_t>(payload.begin(), payload.end()),
                               session.max_picture_width, session.max_picture_height);
      return std::nullopt;
    }
    case media::KIND_INPUT:
      return handle_input(text, session);
    case media::KIND_META: {
      auto meta = msg::SessionMeta::deserialize(text);
      if (!meta) return std::nullopt;
      session.frame_width = meta->width;
      session.frame_height = meta->height;
      session.max_picture_width = std::max({session.max_picture_width, meta->width, meta->screen_width});
      session.max_picture_height = std::max({session.max_picture_height, meta->height, meta->screen_height});
      if (!meta->displays.empty())
        (void)events.send(CoreEvent{CoreEvent::Displays{std::move(meta->displays), meta->active_display}});
      return std::nullopt;
    }
    case media::KIND_CURSOR:
      handle_cursor(text, session, events);
      return std::nullopt;
    case media::KIND_CLIPBOARD:
      if (text == kClipboardTooLarge)
        (void)events.send(CoreEvent{CoreEvent::Status{kClipboardTooLargeStatus}});
      else if (orvanel_protocol::json::is_valid_utf8(text))
        (void)events.send(CoreEvent{CoreEvent::Clipboard{std::string(text)}});
      else  // kClipboardNoText, or bytes that are no text
        (void)events.send(CoreEvent{CoreEvent::Status{kClipboardNoTextStatus}});
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace orvanel_core::engine
