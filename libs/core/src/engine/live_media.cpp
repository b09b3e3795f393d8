// The live session's media: the peer session's events, the host's encoded frames and the
// relay frames that come through the service.

#include "live_media.hpp"

#include "engine_state.hpp"
#include "host_frame_send.hpp"
#include "media_dispatch.hpp"
#include "media_send.hpp"
#include "peer_watch.hpp"
#include "session_end.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "picture_worker.hpp"

namespace orvanel_core::engine {

namespace {

namespace media = orvanel_protocol::media;
using CM = orvanel_protocol::messages::ClientMessage;

// Whether the session's next frame goes on the data channel (open, and the session not
// relayed), as send_media decides it.
bool on_channel(const LiveSession& live) {
  if (live.path.relayed() || !live.rtc || !live.rtc->data_channel) return false;
  std::lock_guard lock(live.rtc->data_channel->mutex);
  return live.rtc->data_channel->channel != nullptr && !live.rtc->data_channel->sealed;
}

// Reading the clipboard can take up to a second (an owner that is slow to answer): it runs on
// a worker, one read at a time, and its text comes back to the loop.
void read_clipboard_off_loop(LoopState& s) {
  if (s.clipboard_busy->exchange(true)) return;
  s.runtime->spawn([busy = s.clipboard_busy, tx = s.clipboard_tx,
                    id = s.session->session_id]() -> boost::asio::awaitable<void> {
    auto text = input::InputInjector::read_clipboard();
    busy->store(false);
    (void)tx.send(ClipboardText{id, text ? std::move(*text) : std::string(kClipboardNoText)});
    co_return;
  });
}

boost::asio::awaitable<void> reply_if_any(LoopState& s, std::optional<Reply> reply) {
  if (!reply || !s.session) co_return;
  if (reply->first == kReadClipboard) {
    read_clipboard_off_loop(s);
    co_return;
  }
  co_await send_media(*s.session, s.service, reply->first, reply->second);
}

}  // namespace

boost::asio::awaitable<void> handle_rtc_event(LoopState& s, rtc::RtcEvent event) {
  // A late event of a replaced session is not the live session's.
  if (!s.session || event.session != s.session->generation) co_return;
  LiveSession& live = *s.session;
  if (auto* sig = std::get_if<rtc::RtcEvent::Signal>(&event.value)) {
    (void)s.service.send(CM::Signal{live.session_id, std::move(sig->payload)});
  } else if (auto* m = std::get_if<rtc::RtcEvent::Message>(&event.value)) {
    auto frame = media::unpack_datachannel(m->data);
    if (!frame) co_return;
    const bool live_still = co_await peer_frame_arrived(s, frame->kind, false);
    if (!live_still) co_return;
    co_await reply_if_any(s, handle_media(frame->kind, frame->payload, *s.session, s.events));
  } else if (auto* v = std::get_if<rtc::RtcEvent::Video>(&event.value)) {
    if (live.role == orvanel_protocol::messages::Role::Host) co_return;  // the host shows nothing
    live.track_video_at = async::Clock::now();
    if (live.pictures) live.pictures->submit(std::move(v->data), live.max_picture_width, live.max_picture_height);
  } else if (std::holds_alternative<rtc::RtcEvent::KeyFrameWanted>(event.value)) {
    // The viewer's decoder lost its pictures: the next one is an IDR picture.
    if (live.role == orvanel_protocol::messages::Role::Host && live.capture_tx) {
      (void)live.capture_tx->send(CaptureCmd{CaptureCmd::KeyFrame{}});
    }
  } else if (std::holds_alternative<rtc::RtcEvent::Connected>(event.value)) {
    // Once relayed, the session stays so: a late meeting changes nothing.
    if (live.path.met_directly()) s.status(live.path.status());
  } else if (std::holds_alternative<rtc::RtcEvent::Closed>(event.value)) {
    // The peer closed the session's data channel, or the peer connection closed: its own end
    // of the session. The service's peer_left, when it knows the session, tells why.
    if (live.unknown_to_service) {
      co_await end_session(s, kConnectionLost);
    } else if (!live.lost_deadline) {
      live.lost_deadline = s.now() + kLostGrace;
    }
  } else if (std::holds_alternative<rtc::RtcEvent::Failed>(event.value)) {
    if (live.unknown_to_service) {
      co_await end_session(s, kConnectionLost);
      co_return;
    }
    // A peer that sends keep-alives moves to the relay only while it answers there; one that
    // answers nowhere is judged by its silence (keepalive_due), which ends the session.
    if (live.peer_keeps_alive && !peer_answers_on_relay(live, s.now())) co_return;
    go_relayed(live, s.service, s.events, RelayedBy::ThisSide);
  }
}

boost::asio::awaitable<void> handle_host_frame(std::optional<LiveSession>& session, const ServiceLink& service,
                                               HostEncoded frame) {
  // A frame the capture task of an ended session queued is not the live session's.
  if (!session || frame.session != session->generation) co_return;
  LiveSession& live = *session;
  const bool channel = on_channel(live);
  if (frame.meta) {
    live.last_meta = frame.meta;
  } else if (live.last_meta && live.meta_on_channel != channel) {
    frame.meta = live.last_meta;  // the first picture on another path
  }
  if (frame.meta) live.meta_on_channel = channel;
  if (live.injector) {
    live.injector->set_target({frame.monitor_x, frame.monitor_y, frame.monitor_width == 0 ? 1 : frame.monitor_width,
                               frame.monitor_height == 0 ? 1 : frame.monitor_height});
  }
  // The session is looked up again before every send: a send never ends it, but nothing here
  // relies on that.
  class ToSession final : public HostFrameOut {
   public:
    ToSession(std::optional<LiveSession>& session, const ServiceLink& service) : session_(session), service_(service) {}
    boost::asio::awaitable<void> frame(std::uint8_t kind, std::span<const std::uint8_t> payload,
                                       std::shared_ptr<const void> ticket) override {
      if (session_) co_await send_media(*session_, service_, kind, payload, std::move(ticket));
    }
    boost::asio::awaitable<void> track(std::shared_ptr<const std::vector<std::uint8_t>> unit) override {
      if (!session_ || !session_->rtc) co_return;
      const rtc::RtcSession rtc = *session_->rtc;
      (void)co_await rtc.send_video_sample(std::move(unit));
    }

   private:
    std::optional<LiveSession>& session_;
    const ServiceLink& service_;
  };
  ToSession out(session, service);
  co_await send_host_frame(std::move(frame), out);
}

boost::asio::awaitable<void> handle_relay_frame(LoopState& s, std::vector<std::uint8_t> bytes) {
  auto frame = media::unpack_relay(bytes);
  if (!frame || !s.session || frame->session_id != s.session->session_id) co_return;
  const bool live_still = co_await peer_frame_arrived(s, frame->kind, true);
  if (!live_still) co_return;
  co_await reply_if_any(s, handle_media(frame->kind, frame->payload, *s.session, s.events));
}

boost::asio::awaitable<void> handle_clipboard_text(const std::optional<LiveSession>& session,
                                                   const ServiceLink& service, ClipboardText text) {
  if (!session || session->session_id != text.session_id) co_return;
  if (text.text.size() > kMaxClipboard) {
    co_await send_media(*session, service, media::KIND_CLIPBOARD, media::as_bytes(kClipboardTooLarge));
    co_return;
  }
  co_await send_media(*session, service, media::KIND_CLIPBOARD, media::as_bytes(text.text));
}

}  // namespace orvanel_core::engine
