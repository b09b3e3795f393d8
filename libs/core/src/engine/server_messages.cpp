// The engine's reaction to each message of the connection service (session start: session_start.cpp).

#include "server_messages.hpp"

#include <algorithm>

#include "consent.hpp"
#include "engine_state.hpp"
#include "service_requests.hpp"
#include "session_end.hpp"
#include "session_start.hpp"
#include "friendly_error.hpp"
#include "orvanel_core/log/log.hpp"

namespace orvanel_core::engine {

namespace {

namespace msg = orvanel_protocol::messages;
using SM = msg::ServerMessage;
using CM = msg::ClientMessage;
using Payload = msg::SignalPayload;
constexpr const char* kModule = "orvanel_core::engine";

void on_registered(SM::Registered& m, LoopState& s) {
  s.service.registered = true;
  s.service.own_id = m.id;
  s.emit(CoreEvent::Registered{m.id, m.display});
  // Back on the service while a session goes on: the session's state still holds.
  s.status(s.session ? s.session->path.status() : "Ready");
  ask_presence(s);
  auto queued = std::exchange(s.connecting.queued, std::nullopt);
  // A request whose connection died under it goes again, within the limit it had.
  if (queued) send_connect(s, queued->id, queued->password, queued->again ? s.connecting.deadline : std::nullopt);
}

void on_incoming(SM::Incoming& m, LoopState& s) {
  if (!s.seen_requests.note(m.session_id)) {
    ORVANEL_WARN(kModule, "request with a session id of {} bytes dropped", m.session_id.size());
    return;
  }
  if (s.config.unattended.verify(m.password)) {
    if (s.service.send(CM::Accept{m.session_id})) remember_host_accept(s.host_accepts, m.session_id);
    return;
  }
  offer_prompt(s, m);
}

// A connect request of this computer's own is waited on.
bool waits_on_connect(const LoopState& s) {
  const auto now = s.now();
  return std::any_of(s.connecting.sent.begin(), s.connecting.sent.end(),
                     [&](const SentConnect& c) { return now < c.expires; });
}

// A denial means something only while a request of this computer is waited on: one that was
// cancelled or ran out of time shows nothing.
void on_denied(SM::Denied& m, LoopState& s) {
  if (s.seen_requests.contains(m.session_id)) return;  // about a request this computer was asked
  if (!waits_on_connect(s)) return;
  s.connecting.forget();
  (void)s.events.send(
      CoreEvent{CoreEvent::Error{friendly_denial(m.reason ? *m.reason : "The other computer declined this session.")}});
}

boost::asio::awaitable<void> on_signal(SM::Signal& m, LoopState& s) {
  if (!s.session || s.session->session_id != m.session_id || !s.session->rtc) co_return;
  const rtc::RtcSession rtc = *s.session->rtc;  // shared handles: survives a change of session
  const bool answer = std::holds_alternative<Payload::Answer>(m.payload.value);
  auto reply = co_await rtc.handle_signal(std::move(m.payload));
  if (!reply) {
    emit_error(s.events, "Could not complete the connection (" + reply.error() + ")");
    co_return;
  }
  // The two ends of the answer's way from the viewer's loop to the host's peer session.
  if (answer) ORVANEL_INFO(kModule, "peer's answer applied");
  if (!*reply) co_return;
  if (std::holds_alternative<Payload::Answer>((*reply)->value)) ORVANEL_INFO(kModule, "answer sent");
  (void)s.service.send(CM::Signal{m.session_id, std::move(**reply)});
}

// Only this computer's own session ends here: the live one by its id, or, while none is live,
// a connect request it waits on (whose id the service never told it). The id of a request this
// computer was asked (open, waiting, refused, answered or long closed) is a withdrawal: it
// touches neither the session nor this computer's own connect.
boost::asio::awaitable<void> on_peer_left(SM::PeerLeft& m, LoopState& s) {
  if (s.session && s.session->session_id == m.session_id) {
    s.connecting.forget();
    co_await end_session(s, friendly_service_error(m.reason));
    co_return;
  }
  if (withdraw_prompt(s, m.session_id)) co_return;
  if (s.seen_requests.contains(m.session_id)) {
    std::erase(s.host_accepts, m.session_id);  // accepted, but it will not start
    co_return;
  }
  // Ended here already, as lost: a request made since is not this one's answer.
  if (!s.session && m.session_id == s.lost_session_id) co_return;
  if (s.session || !waits_on_connect(s)) {
    ORVANEL_INFO(kModule, "departure of a session this computer does not have: ignored");
    co_return;
  }
  s.connecting.forget();
  s.emit(CoreEvent::SessionEnded{friendly_service_error(m.reason)});
}

void on_use_relay(SM::UseRelay& m, LoopState& s) {
  if (!s.session || s.session->session_id != m.session_id) return;
  go_relayed(*s.session, s.service, s.events, RelayedBy::Service);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The service's answers to a connect request (or to a message sent before registering): the
// only errors that end a connect wait while a session is live.
bool answers_connect_request(std::string_view text) {
  return contains(text, "is not online") || contains(text, "own address") ||
         contains(text, "too many connection requests") || contains(text, "not registered");
}

// The service no longer knows a session this computer named (it restarted meanwhile).
bool names_unknown_session(std::string_view text) { return contains(text, "not a member of this session"); }

// The service refused a presence query (the queries of one network share a budget).
bool refuses_presence(std::string_view text) { return contains(text, "presence quer"); }

boost::asio::awaitable<void> on_error(SM::Error& m, LoopState& s) {
  if (is_unattended_protocol_mismatch(m.message)) {
    s.status("Unattended access is saved on this computer.");
    co_return;
  }
  if (is_presence_protocol_mismatch(m.message)) co_return;
  if (refuses_presence(m.message)) {
    // An answer to the presence query, never to a connect request.
    ORVANEL_INFO(kModule, "the service refused a presence query: {}", m.message.substr(0, 200));
    s.presence_held_until = s.now() + kPresenceRefusedWait;
    if (s.presence_deadline && *s.presence_deadline < *s.presence_held_until)
      s.presence_deadline = s.presence_held_until;
    co_return;
  }
  if (contains(m.message, "cancel_connect")) {
    // A service too old to know the withdrawal of a connect request: its request expires there.
    ORVANEL_INFO(kModule, "the service does not know cancel_connect");
    co_return;
  }
  if (names_unknown_session(m.message)) {
    // Also the service's answer to this computer's own disconnect: never shown.
    ORVANEL_INFO(kModule, "the service does not know the session named");
    if (!s.session) co_return;
    s.session->unknown_to_service = true;
    // Without a working direct path nothing carries the session any more.
    if (!s.session->path.direct()) co_await end_session(s, kConnectionLost);
    co_return;
  }
  if (s.session && !answers_connect_request(m.message)) {
    // About the live session (a relay frame dropped, over its limit, ...): a connect request
    // under way still waits for its own answer.
    const std::string text = friendly_error(m.message);
    if (text != m.message) {
      s.status(text);
    } else {
      ORVANEL_WARN(kModule, "service error during a session: {}", m.message);
    }
    co_return;
  }
  s.connecting.forget();
  emit_service_error(s.events, m.message);
}

}  // namespace

namespace {

// A coroutine of its own per kind; its parameters (not a lambda's captures, which would die
// with the lambda) keep the message and the state.
template <class T>
boost::asio::awaitable<void> dispatch(T& m, LoopState& state) {
  if constexpr (std::is_same_v<T, SM::Registered>) {
    on_registered(m, state);
  } else if constexpr (std::is_same_v<T, SM::Incoming>) {
    on_incoming(m, state);
  } else if constexpr (std::is_same_v<T, SM::Accepted>) {
    co_await handle_accepted(m, state);
  } else if constexpr (std::is_same_v<T, SM::Denied>) {
    on_denied(m, state);
  } else if constexpr (std::is_same_v<T, SM::Signal>) {
    co_await on_signal(m, state);
  } else if constexpr (std::is_same_v<T, SM::PeerLeft>) {
    co_await on_peer_left(m, state);
  } else if constexpr (std::is_same_v<T, SM::UseRelay>) {
    on_use_relay(m, state);
  } else if constexpr (std::is_same_v<T, SM::Error>) {
    co_await on_error(m, state);
  } else {
    state.emit(CoreEvent::Presence{std::move(m.online)});
  }
  co_return;
}

}  // namespace

boost::asio::awaitable<void> handle_server_msg(SM message, LoopState& state) {
  co_await std::visit([&state](auto& m) { return dispatch(m, state); }, message.value);
}

}  // namespace orvanel_core::engine
