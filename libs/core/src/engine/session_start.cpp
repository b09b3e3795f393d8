// Starting a session on either side once the service reports it accepted, when this computer
// asked for it: as host, an id it accepted; as viewer, a peer it sent a request to.

#include "session_start.hpp"

#include <algorithm>

#include "orvanel_core/capture/displays.hpp"
#include "orvanel_core/capture/screen_capturer.hpp"
#include "engine_state.hpp"
#include "service_requests.hpp"
#include "session_end.hpp"
#include "orvanel_core/log/log.hpp"
#include "cursor_coalescer.hpp"
#include "picture_worker.hpp"

namespace orvanel_core::engine {

namespace {

namespace msg = orvanel_protocol::messages;
using CM = msg::ClientMessage;
using platform::DisplayBackend;
constexpr const char* kModule = "orvanel_core::engine";

// The queue of an injector aimed at the primary display, when it can be measured and reached.
std::unique_ptr<input::InputQueue> primary_injector(std::uint32_t max_width) {
  capture::ScreenCapturer capturer;
  auto primary = capture::primary_index();
  capturer.index = primary ? *primary : 0;
  capturer.max_width = max_width;
  if (!capturer.refresh_geometry()) return nullptr;
  auto injector = input::InputInjector::create(capturer.width, capturer.height);
  if (!injector) return nullptr;
  auto queue = std::make_unique<input::InputQueue>(std::make_unique<input::InjectorSink>(std::move(*injector)));
  queue->set_target({capturer.x, capturer.y, capturer.width == 0 ? 1 : capturer.width,
                     capturer.height == 0 ? 1 : capturer.height});
  return queue;
}

// Host: the id was accepted here and has not started yet (it is used up now). Viewer: the
// peer is the target of a request still waited on.
bool asked_for(LoopState& s, const msg::ServerMessage::Accepted& m) {
  if (m.role == msg::Role::Host) {
    auto it = std::find(s.host_accepts.begin(), s.host_accepts.end(), m.session_id);
    if (it == s.host_accepts.end()) return false;
    s.host_accepts.erase(it);
    return true;
  }
  if (s.seen_requests.contains(m.session_id)) return false;  // a request made to this computer
  const auto now = s.now();
  return std::any_of(s.connecting.sent.begin(), s.connecting.sent.end(),
                     [&](const SentConnect& c) { return c.target == m.peer_id && now < c.expires; });
}

struct Admitted {
  std::optional<std::string> typed_password;  // a viewer's, typed for this peer's address
};

// Whether the session may start here: one this computer asked for and, as host, on a display
// it can capture; a refused one is told disconnect. One asked for settles the connect wait it
// answers, even when it cannot be hosted.
std::optional<Admitted> admit(LoopState& s, const msg::ServerMessage::Accepted& m) {
  const bool host = m.role == msg::Role::Host;
  if (!asked_for(s, m)) {
    ORVANEL_WARN(kModule, "accepted {} session this computer did not ask for: refused", host ? "host" : "viewer");
    (void)s.service.send(CM::Disconnect{m.session_id});
    return std::nullopt;
  }
  // The password typed goes only with the address it was typed for.
  const bool typed_for_peer = !host && s.connecting.last_target && *s.connecting.last_target == m.peer_id;
  auto typed_password = typed_for_peer ? s.connecting.last_password : std::nullopt;
  if (host) {
    // A request of this computer's own still waits, until it expires, but shows no timeout.
    s.connecting.deadline.reset();
  } else {
    s.connecting.forget();  // answered
  }
  if (host && s.backend != DisplayBackend::X11) {
    auto warning = s.backend.warning();
    s.emit(CoreEvent::Error{warning ? *warning : std::string("Hosting is not supported on this display")});
    (void)s.service.send(CM::Disconnect{m.session_id});
    return std::nullopt;
  }
  return Admitted{std::move(typed_password)};
}

// The session's peer session; without one the session runs over the relay from the start.
boost::asio::awaitable<void> open_peer_session(LoopState& s, LiveSession& live) {
  auto rtc = co_await rtc::RtcSession::create(s.config.ice, rtc::RtcEventSender(s.rtc_tx, live.generation), live.role,
                                              s.config.clock);
  if (rtc) {
    live.rtc = std::move(*rtc);
  } else {
    go_relayed(live, s.service, s.events, RelayedBy::ThisSide);
  }
}

// The host's side: the injector, the capture task, the peer session and its offer.
boost::asio::awaitable<void> start_host_side(LoopState& s, LiveSession& live) {
  // The injector's X requests go first: behind the first capture of a large screen they
  // would wait for the X server, and the loop with them.
  live.injector = primary_injector(s.config.max_width);
  // The first pictures are captured and encoded while the peer session is set up; they wait
  // in the frame channel until the session is in place.
  auto [tx, rx] = async::make_channel<CaptureCmd>();
  live.capture_tx = std::move(tx);
  live.capture_task =
      spawn_host_capture(*s.runtime, std::move(rx), HostFrameSender(s.frames_tx, live.generation), s.capture_shelf);
  co_await open_peer_session(s, live);
  if (!live.rtc) co_return;
  auto offer = co_await live.rtc->create_offer();
  if (offer) {
    (void)s.service.send(CM::Signal{live.session_id, std::move(*offer)});
  } else {
    s.emit(CoreEvent::Error{"Could not start the screen session."});
  }
}

// The viewer's side, the one that shows pictures: the peer session, the picture worker with a
// kept decoder (ViewerDecoders::take) and the cursor's coalescer.
boost::asio::awaitable<void> start_viewer_side(LoopState& s, LiveSession& live) {
  co_await open_peer_session(s, live);
  // A picture it cannot show asks the host for a key frame over the peer connection; over
  // the relay the host's periodic IDR pictures serve.
  std::function<void()> ask = live.rtc ? live.rtc->key_frame_requester() : std::function<void()>{};
  if (auto decoder = s.decoders.take())
    live.pictures = std::make_shared<PictureWorker>(std::move(*decoder), s.events, std::move(ask));
  live.cursor = std::make_shared<CursorCoalescer>(*s.runtime, s.events);
}

}  // namespace

boost::asio::awaitable<void> handle_accepted(const msg::ServerMessage::Accepted& m, LoopState& s) {
  const auto admitted = admit(s, m);
  if (!admitted) co_return;
  // The old peer is told before its session goes, so it stops sending into nothing.
  if (s.session) (void)s.service.send(CM::Disconnect{s.session->session_id});
  co_await drop_session(s);

  LiveSession live;
  live.session_id = m.session_id;
  live.role = m.role;
  live.generation = ++s.last_generation;
  if (m.role == msg::Role::Host) {
    co_await start_host_side(s, live);
  } else {
    co_await start_viewer_side(s, live);
  }
  live.path.negotiate_until(s.now() + kRelayFallback);
  // The first keep-alive goes at once, so the peer learns from the start that this side sends
  // them; silence counts from the session's start.
  live.heard_direct = live.heard_relay = s.now();
  live.keepalive_deadline = s.now();
  s.session = std::move(live);
  s.emit(CoreEvent::SessionStarted{m.role, m.peer_display});
  s.status(s.session->path.status());
  if (!(s.service.own_id && *s.service.own_id == m.peer_id)) {
    s.recents.upsert(m.peer_id, m.hostname, admitted->typed_password);
    emit_recents(s.events, s.recents);
  }
}

}  // namespace orvanel_core::engine
