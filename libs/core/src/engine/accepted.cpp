// Starting a session on either side once the service reports it accepted.

#include "orvanel_core/capture/displays.hpp"
#include "orvanel_core/capture/screen_capturer.hpp"
#include "orvanel_core/engine/engine_ops.hpp"

namespace orvanel_core::engine {

namespace {

namespace msg = orvanel_protocol::messages;
using CM = msg::ClientMessage;
using platform::DisplayBackend;

// Without a client the message is dropped, and a failed send is ignored, so callers cannot tell
// whether it went out.
void send(const LoopState& s, CM m) {
  if (s.client) (void)s.client->send(std::move(m));
}

// The queue of an injector aimed at the primary display, when it can be measured and reached.
std::unique_ptr<input::InputQueue> primary_injector(std::uint32_t max_width) {
  capture::ScreenCapturer capturer;
  auto primary = capture::primary_index();
  // Falls back to the first display when no primary one is reported.
  capturer.index = primary ? *primary : 0;
  capturer.max_width = max_width;
  if (!capturer.refresh_geometry()) return nullptr;
  auto injector = input::InputInjector::create(capturer.width, capturer.height);
  if (!injector) return nullptr;
  auto queue = std::make_unique<input::InputQueue>(std::make_unique<input::InjectorSink>(std::move(*injector)));
  // A side of 0 is raised to 1, so the target area is never empty.
  queue->set_target({capturer.x, capturer.y, capturer.width == 0 ? 1 : capturer.width,
                     capturer.height == 0 ? 1 : capturer.height});
  return queue;
}

}  // namespace

// Builds the new session in a local and stores it in the state only when it is complete, so
// nothing that runs during the awaits finds a half-made one.
boost::asio::awaitable<void> handle_accepted(const msg::ServerMessage::Accepted& m, LoopState& s) {
  s.connect_deadline.reset();
  const bool host = m.role == msg::Role::Host;
  // Refused before the old session is dropped, so a session already running survives an acceptance
  // that this display cannot serve.
  if (host && s.backend != DisplayBackend::X11) {
    auto warning = s.backend.warning();
    s.emit(CoreEvent::Error{warning ? *warning : std::string("Hosting is not supported on this display")});
    send(s, CM::Disconnect{m.session_id});
    co_return;
  }
  co_await drop_session(s.session, s.capture_task);

  LiveSession live;
  live.session_id = m.session_id;
  live.role = m.role;
  auto rtc = co_await rtc::RtcSession::create(s.config.ice, s.rtc_tx, m.role);
  if (rtc) {
    live.rtc = std::move(*rtc);
  } else {
    // Failing to create the peer connection does not end the session: it is marked as relayed
    // below and the service is asked to relay.
    s.status("Using a relayed connection");
    send(s, CM::UseRelay{m.session_id});
  }
  if (host && live.rtc) {
    auto offer = co_await live.rtc->create_offer();
    if (offer) {
      send(s, CM::Signal{m.session_id, std::move(*offer)});
    } else {
      // A failed offer is only reported; the session is still stored and started.
      s.emit(CoreEvent::Error{"Could not start the screen session."});
    }
  }
  std::optional<async::Receiver<CaptureCmd>> capture_rx;
  if (host) {
    live.injector = primary_injector(s.config.max_width);
    // The sending end stays with the session and the receiving end goes to the capture task, which
    // is spawned only once the session is in place.
    auto [tx, rx] = async::make_channel<CaptureCmd>();
    live.capture_tx = std::move(tx);
    capture_rx = std::move(rx);
  }
  // Made for either role; without a decoder the session still starts.
  if (auto decoder = decode::H264Decoder::create()) live.decoder = std::move(*decoder);
  live.relayed = !live.rtc;
  s.session = std::move(live);
  if (capture_rx) s.capture_task = spawn_host_capture(*s.runtime, std::move(*capture_rx), s.frames_tx);
  s.relay_deadline = async::Clock::now() + kRelayFallback;
  s.emit(CoreEvent::SessionStarted{m.role, m.peer_display});
  // A session with this computer itself is kept out of the recents. While the own id is unknown,
  // the peer counts as another computer.
  if (!(s.own_id && *s.own_id == m.peer_id)) {
    // Only the viewer's side has a password to remember; a host passes none.
    s.recents.upsert(m.peer_id, m.hostname, host ? std::nullopt : s.last_password);
    emit_recents(s.events, s.recents);
  }
}

}  // namespace orvanel_core::engine
