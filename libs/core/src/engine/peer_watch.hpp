#pragma once
// Whether the live session's peer still answers: keep-alives on every path, the peer's silence
// judged on each (peer_watch.cpp says how).

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "live_session.hpp"

namespace orvanel_core::engine {

struct LoopState;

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

}  // namespace orvanel_core::engine
