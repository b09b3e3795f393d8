// Whether the live session's peer still answers. Each side sends a keep-alive every
// kKeepAliveEvery on every path it has (the data channel and, with a service connection, the
// relay), so a peer that has nothing else to send is still heard. Every packet the peer
// connection receives, and every frame that comes through the service, counts as heard. A peer
// heard on no path for kPeerSilenceLimit is gone and the session ends; a direct path that falls
// silent while the peer still answers through the service gives way to the relay.

#include "peer_watch.hpp"

#include <algorithm>

#include "engine_state.hpp"
#include "session_end.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::engine {

namespace {

namespace media = orvanel_protocol::media;
using CM = orvanel_protocol::messages::ClientMessage;
constexpr const char* kModule = "orvanel_core::engine";

// The direct path was heard when the peer connection last received a packet.
void look_at_direct(LiveSession& live) {
  if (!live.rtc) return;
  if (const auto at = live.rtc->inbound_at()) live.heard_direct = std::max(live.heard_direct, *at);
}

// An older peer sends no keep-alives: on the relay alone it may be silent while it is there.
bool silence_counts(const LiveSession& live) { return live.peer_keeps_alive || !live.path.relayed(); }

// This side sent no keep-alive for the silence limit (its process was stopped, or its loop held
// that long): a peer that judges silence has ended the session by now, whatever came in since.
// Packets that waited out a stop in the sockets are read only once it ends, and look fresh.
bool was_away(const LiveSession& live, async::Instant now) {
  return live.peer_keeps_alive && live.keepalive_deadline &&
         now - (*live.keepalive_deadline - kKeepAliveEvery) >= kPeerSilenceLimit;
}

boost::asio::awaitable<void> send_keepalive(const LiveSession& live, const ServiceLink& service) {
  if (!live.path.relayed() && live.rtc) {
    auto frame = media::pack_datachannel(media::KIND_KEEPALIVE, media::ByteView{});
    (void)co_await live.rtc->send(std::move(frame));
  }
  service.relay(media::KIND_KEEPALIVE, live.session_id, media::ByteView{});
}

}  // namespace

boost::asio::awaitable<bool> peer_frame_arrived(LoopState& s, std::uint8_t kind, bool relayed) {
  // A frame that waited out a silence (in a stopped process, or a connection that held it) says
  // nothing of the peer now: the silence is judged first.
  const bool gone = co_await end_if_peer_gone(s);
  if (gone || !s.session) co_return false;
  LiveSession& live = *s.session;
  if (kind == media::KIND_KEEPALIVE) live.peer_keeps_alive = true;
  auto& heard = relayed ? live.heard_relay : live.heard_direct;
  heard = std::max(heard, s.now());
  co_return true;
}

bool peer_answers_on_relay(const LiveSession& live, async::Instant now) {
  // The relay's last word came after the direct path's by more than a keep-alive's period:
  // the peer went on sending through the service after the direct path went quiet.
  auto direct = live.heard_direct;
  if (const auto at = live.rtc ? live.rtc->inbound_at() : std::nullopt) direct = std::max(direct, *at);
  return live.peer_keeps_alive && now - direct >= kDirectSilenceLimit && live.heard_relay > direct + kKeepAliveEvery;
}

boost::asio::awaitable<bool> end_if_peer_gone(LoopState& s) {
  if (!s.session) co_return false;
  LiveSession& live = *s.session;
  const auto now = s.now();
  look_at_direct(live);
  const auto heard = std::max(live.heard_direct, live.heard_relay);
  const bool away = was_away(live, now);
  if (!away && (!silence_counts(live) || now - heard < kPeerSilenceLimit)) co_return false;
  if (away) {
    ORVANEL_WARN(kModule, "this side sent nothing for {} s: the session is lost", kPeerSilenceLimit.count());
  } else {
    ORVANEL_WARN(kModule, "the peer has not been heard for {} s: the session is lost", kPeerSilenceLimit.count());
  }
  (void)s.service.send(CM::Disconnect{live.session_id});
  s.lost_session_id = live.session_id;
  co_await end_session(s, kConnectionLost);
  co_return true;
}

boost::asio::awaitable<void> keepalive_due(LoopState& s) {
  if (!s.session) co_return;
  // Judged before the next tick is set: how long ago the last one was tells whether this side
  // was away.
  const bool gone = co_await end_if_peer_gone(s);
  if (gone || !s.session) co_return;
  s.session->keepalive_deadline = s.now() + kKeepAliveEvery;
  LiveSession& live = *s.session;
  if (!live.path.relayed() && live.rtc && peer_answers_on_relay(live, s.now())) {
    ORVANEL_INFO(kModule, "the direct path is silent while the peer answers through the service");
    go_relayed(live, s.service, s.events, RelayedBy::ThisSide);
  }
  co_await send_keepalive(*s.session, s.service);
}

}  // namespace orvanel_core::engine
