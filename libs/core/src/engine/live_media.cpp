// The live session's media: the peer session's events, the host's encoded frames and the
// relay frames that come through the service.

#include "orvanel_core/engine/engine_ops.hpp"
#include "orvanel_protocol/json/writer.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "picture_worker.hpp"

namespace orvanel_core::engine {

namespace {

namespace media = orvanel_protocol::media;
using CM = orvanel_protocol::messages::ClientMessage;

const signaling::SignalingClient* client_of(const LoopState& s) { return s.client ? &*s.client : nullptr; }

// Reading the clipboard can take up to a second (an owner that is slow to answer): it runs on
// a worker, one read at a time, and its text comes back to the loop.
void read_clipboard_off_loop(LoopState& s) {
  if (s.clipboard_busy->exchange(true)) return;
  s.runtime->spawn([busy = s.clipboard_busy, tx = s.clipboard_tx,
                    id = s.session->session_id]() -> boost::asio::awaitable<void> {
    auto text = input::InputInjector::read_clipboard();
    busy->store(false);
    if (text) (void)tx.send(ClipboardText{id, std::move(*text)});
    co_return;
  });
}

boost::asio::awaitable<void> reply_if_any(LoopState& s, std::optional<Reply> reply) {
  if (!reply || !s.session) co_return;
  if (reply->first == kReadClipboard) {
    read_clipboard_off_loop(s);
    co_return;
  }
  co_await send_media(*s.session, client_of(s), reply->first, reply->second);
}

}  // namespace

boost::asio::awaitable<void> handle_rtc_event(LoopState& s, rtc::RtcEvent event) {
  // A late event of a replaced session is not the live session's.
  if (!s.session || event.session != s.session->generation) co_return;
  LiveSession& live = *s.session;
  if (auto* sig = std::get_if<rtc::RtcEvent::Signal>(&event.value)) {
    if (s.client) (void)s.client->send(CM::Signal{live.session_id, std::move(sig->payload)});
  } else if (auto* m = std::get_if<rtc::RtcEvent::Message>(&event.value)) {
    auto frame = media::unpack_datachannel(m->data);
    if (!frame) co_return;
    co_await reply_if_any(s, handle_media(frame->kind, frame->payload, live, s.events));
  } else if (auto* v = std::get_if<rtc::RtcEvent::Video>(&event.value)) {
    if (live.role == orvanel_protocol::messages::Role::Host) co_return;  // the host shows nothing
    live.track_video_at = async::Clock::now();
    if (live.pictures) live.pictures->submit(std::move(v->data), live.max_picture_width, live.max_picture_height);
  } else if (std::holds_alternative<rtc::RtcEvent::Connected>(event.value)) {
    live.direct = true;
    s.relay_deadline.reset();
    s.status("Connected");
  } else if (std::holds_alternative<rtc::RtcEvent::Closed>(event.value)) {
    // The peer closed the session's data channel, or the peer connection closed: its own end
    // of the session. The service's peer_left, when it knows the session, tells why.
    if (live.unknown_to_service) {
      co_await end_session(s, kConnectionLost);
    } else if (!s.lost_deadline) {
      s.lost_deadline = async::Clock::now() + kLostGrace;
    }
  } else if (std::holds_alternative<rtc::RtcEvent::Failed>(event.value)) {
    if (live.unknown_to_service) {
      co_await end_session(s, kConnectionLost);
      co_return;
    }
    live.relayed = true;
    s.relay_deadline.reset();
    if (s.client) (void)s.client->send(CM::UseRelay{live.session_id});
    s.status("Using a relayed connection");
  }
}

boost::asio::awaitable<void> handle_host_frame(LoopState& s, HostEncoded frame) {
  // A frame the capture task of an ended session queued is not the live session's.
  if (!s.session || frame.session != s.session->generation) co_return;
  // The session is looked up again after every await: a send never ends it, but nothing here
  // relies on that.
  if (s.session->injector) {
    s.session->injector->set_target({frame.monitor_x, frame.monitor_y,
                                     frame.monitor_width == 0 ? 1 : frame.monitor_width,
                                     frame.monitor_height == 0 ? 1 : frame.monitor_height});
  }
  if (frame.meta) {
    const std::string json = frame.meta->serialize();
    co_await send_media(*s.session, client_of(s), media::KIND_META, media::as_bytes(json));
  }
  if (frame.cursor && s.session) {
    orvanel_protocol::json::Writer w;
    w.begin_object()
        .field("x", static_cast<double>(frame.cursor->first))
        .field("y", static_cast<double>(frame.cursor->second))
        .end_object();
    const std::string json = std::move(w).take();
    co_await send_media(*s.session, client_of(s), media::KIND_CURSOR, media::as_bytes(json));
  }
  // The picture's frame is packed (a copy with its header) before the track takes the buffer.
  if (s.session) co_await send_media(*s.session, client_of(s), frame.kind, frame.payload, std::move(frame.ticket));
  if (frame.video_sample && s.session && s.session->rtc) {
    const rtc::RtcSession rtc = *s.session->rtc;
    (void)co_await rtc.send_video_sample(std::move(frame.payload));
  }
}

boost::asio::awaitable<void> handle_relay_frame(LoopState& s, std::vector<std::uint8_t> bytes) {
  auto frame = media::unpack_relay(bytes);
  if (!frame || !s.session || frame->session_id != s.session->session_id) co_return;
  co_await reply_if_any(s, handle_media(frame->kind, frame->payload, *s.session, s.events));
}

boost::asio::awaitable<void> handle_clipboard_text(LoopState& s, ClipboardText text) {
  if (!s.session || s.session->session_id != text.session_id) co_return;
  if (text.text.size() > kMaxClipboard) {
    co_await send_media(*s.session, client_of(s), media::KIND_CLIPBOARD, media::as_bytes(kClipboardTooLarge));
    co_return;
  }
  co_await send_media(*s.session, client_of(s), media::KIND_CLIPBOARD, media::as_bytes(text.text));
}

void handle_connection_lost(LoopState& s) {
  s.client.reset();
  s.registered = false;
  end_connect_wait(s);
  s.queued.reset();
  if (!s.session) s.status("Reconnecting\u2026");
  s.reconnect_deadline = async::Clock::now() + std::chrono::seconds(1);
}

}  // namespace orvanel_core::engine
