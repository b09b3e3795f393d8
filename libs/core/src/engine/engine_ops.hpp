#pragma once
// The engine loop's operations on its state: events for the page, the connect request and the
// presence query, the dispatch and sending of a live session's frames, its teardown, the
// connection to the service and the handlers of the loop's sources.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvanel_core/engine/engine_command.hpp"
#include "engine_state.hpp"

namespace orvanel_core::engine {

inline constexpr std::chrono::seconds kConnectLimit{45};
// A request shown or waiting here ends by itself this long after it came: the service's own
// limit plus a second, so a service that never says the request is gone leaves no dead prompt.
inline constexpr std::chrono::seconds kRequestLife{46};
// After the service refused a presence query, the next one waits this long at least.
inline constexpr std::chrono::seconds kPresenceRefusedWait{60};
inline constexpr std::chrono::seconds kRelayFallback{8};

// `frame` {image/jpeg, Base64 of the bytes, width, height}.
void emit_jpeg(const async::Sender<CoreEvent>& events, std::vector<std::uint8_t> jpeg, std::uint32_t width,
               std::uint32_t height);
// `recents` with a copy of every entry, in list order.
void emit_recents(const async::Sender<CoreEvent>& events, const recents::RecentsStore& recents);

// Status "Connecting…", then `connect` to the service (nothing without a connection), remembering the target as one this computer waits on
// until the connect limit has passed.
// `until`: the limit of a request sent again on a new connection, which keeps the first one's.
void send_connect(LoopState& state, const std::string& target_id, const std::optional<std::string>& password,
                  std::optional<async::Instant> until = std::nullopt);
// Remembers a session id this computer accepted as host, until its session starts.
void remember_host_accept(LoopState& state, const std::string& session_id);
// The status line of a live session: "Using a relayed connection", "Connected" once the peers
// meet directly, "Connecting…" until then.
std::string session_status(const LiveSession& session);
// An incoming request for the user: shown at once when no prompt is open, else kept waiting
// (bounded; one beyond is denied as busy). Its host name is cleaned here.
void offer_prompt(LoopState& state, const orvanel_protocol::messages::ServerMessage::Incoming& request);
// The page's Accept or Deny: sent only for the open prompt's session id; the next waiting
// request then opens its own prompt.
void answer_prompt(LoopState& state, const std::string& session_id, bool accept);
// A request that ended before it was answered, while no session of that id is live: an open
// prompt closes (`incoming_withdrawn`) and the next one opens, a waiting one leaves silently.
// False when the id is neither.
bool withdraw_prompt(LoopState& state, const std::string& session_id);
// The requests whose time (kRequestLife) is up are withdrawn as by withdraw_prompt.
void expire_prompts(LoopState& state);
// The service connection is gone or replaced: every request is forgotten, an open prompt closed.
void drop_prompts(LoopState& state);
// `query_presence` with the ids of the recent entries (nothing without a connection or entries),
// unless the service refused one less than kPresenceRefusedWait ago.
void ask_presence(LoopState& state);

using Reply = std::pair<std::uint8_t, std::vector<std::uint8_t>>;
// The reply kind of clipboard_get on the host: the clipboard is read off the loop and its text
// sent when ready (handle_clipboard_text).
inline constexpr std::uint8_t kReadClipboard = 0;
// The most clipboard text a frame may carry, both ways.
inline constexpr std::size_t kMaxClipboard = 1 << 20;
// The host's answer to clipboard_get when its text is over kMaxClipboard. It starts with a
// byte that is never UTF-8, so a viewer that does not know it drops it as it drops any such
// frame.
inline constexpr std::string_view kClipboardTooLarge = "\xFFtoo large";
// The host's answer to clipboard_get when its clipboard holds no text it can read as UTF-8 (no
// owner, no text target, bytes that are not UTF-8); never UTF-8 either.
inline constexpr std::string_view kClipboardNoText = "\xFFno text";
// Carries out one frame received from the peer; the only reply is kReadClipboard, for the
// host's answer to clipboard_get.
std::optional<Reply> handle_media(std::uint8_t kind, std::span<const std::uint8_t> payload, LiveSession& session,
                                  const async::Sender<CoreEvent>& events);

// Over the data channel while the session is direct and the channel is open, else as a relay
// frame through the service (ServiceLink::relay, which keeps a picture's `ticket` while the
// service's queue is full).
boost::asio::awaitable<void> send_media(const LiveSession& session, const ServiceLink& service,
                                        std::uint8_t kind, std::span<const std::uint8_t> payload,
                                        std::shared_ptr<const void> ticket = nullptr);
// Aborts the session's capture task and waits (bounded) until it has ended, so that it posts
// nothing more; then closes the peer connection and releases the session, its deadlines with
// it. Its decoder, if any, is kept in `spare_decoder` for the next viewed session (which
// restarts it). Nothing when no session is live.
boost::asio::awaitable<void> drop_session(LoopState& state);

// The reason a session ends with when its peer can no longer be reached.
inline constexpr const char* kConnectionLost = "The connection to the other computer was lost.";
// How long a session whose data channel the peer closed waits for the service's peer_left
// (which carries the peer's own reason) before it ends as lost.
inline constexpr std::chrono::milliseconds kLostGrace{1500};
// Tells the page the session ended (at once, so its screen goes before the teardown), then
// drops the session. Nothing when no session is live.
boost::asio::awaitable<void> end_session(LoopState& state, std::string reason);

// A peer that sends nothing for this long, on any path, is gone: the session ends as lost.
inline constexpr std::chrono::seconds kPeerSilenceLimit{10};
// How often each side sends a keep-alive on each path of the session, and looks whether its
// peer was heard.
inline constexpr std::chrono::seconds kKeepAliveEvery{2};
// A direct path this long silent, while the peer still answers through the service, gives way
// to the relay.
inline constexpr std::chrono::seconds kDirectSilenceLimit{5};
// A frame of the peer came over the data channel (direct) or the service (relay): false when
// the session ended instead, its peer silent for too long before it.
boost::asio::awaitable<bool> peer_frame_arrived(LoopState& state, std::uint8_t kind, bool relayed);
// The next keep-alive is due: the peer's silence is judged (ending the session, or taking it to
// the relay), then a keep-alive goes on every path there is.
boost::asio::awaitable<void> keepalive_due(LoopState& state);
// Ends the live session as lost when its peer has been silent past kPeerSilenceLimit (told to
// the service too, so the peer learns it when it comes back); true when it did.
boost::asio::awaitable<bool> end_if_peer_gone(LoopState& state);
// Whether the peer answers through the service while the direct path is silent: only then
// does a failed direct path move the session to the relay.
bool peer_answers_on_relay(const LiveSession& session, async::Instant now);

// ServiceLink::open for the loop: the new connection gets the next generation, and everything
// it delivers reaches the loop stamped with it; items of any earlier connection are dropped.
// The ids accepted and the prompts of the earlier one are forgotten.
boost::asio::awaitable<bool> open_service(LoopState& state, bool first);

boost::asio::awaitable<void> handle_server_msg(orvanel_protocol::messages::ServerMessage message, LoopState& state);
boost::asio::awaitable<void> handle_accepted(const orvanel_protocol::messages::ServerMessage::Accepted& message,
                                             LoopState& state);
boost::asio::awaitable<void> handle_rtc_event(LoopState& state, rtc::RtcEvent event);
boost::asio::awaitable<void> handle_host_frame(LoopState& state, HostEncoded frame);

// Where one host picture goes: frames of a kind to the peer (data channel or relay) and, for
// H.264, the unit to the video track.
class HostFrameOut {
 public:
  virtual ~HostFrameOut() = default;
  virtual boost::asio::awaitable<void> frame(std::uint8_t kind, std::span<const std::uint8_t> payload,
                                             std::shared_ptr<const void> ticket) = 0;
  virtual boost::asio::awaitable<void> track(std::shared_ptr<const std::vector<std::uint8_t>> unit) = 0;
};
// Sends one host picture in the session's order: META (when the frame carries it), the track's
// sample, CURSOR (when read), then the picture's frame. The track and the frame share one
// buffer: the unit is never copied whole.
boost::asio::awaitable<void> send_host_frame(HostEncoded frame, HostFrameOut& out);
boost::asio::awaitable<void> handle_relay_frame(LoopState& state, std::vector<std::uint8_t> bytes);
// The connection to the service is gone (ServiceLink::lost), and with it what the service
// knew: a connect request waits for the next one, nothing is known to be online.
void handle_connection_lost(LoopState& state);
// ServiceLink::open_beside for the loop, with the next generation.
void start_background_reconnect(LoopState& state);
// The host's clipboard, read off the loop: sent to the viewer when its session is still live.
boost::asio::awaitable<void> handle_clipboard_text(LoopState& state, ClipboardText text);
// False when the command ends the loop.
boost::asio::awaitable<bool> handle_command(LoopState& state, EngineCommand command);

}  // namespace orvanel_core::engine
