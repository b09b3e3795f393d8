#pragma once
// Ending the live session: its capture task first, then its peer connection, then the rest.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace orvanel_core::engine {

struct LoopState;

// The reason a session ends with when its peer can no longer be reached.
inline constexpr const char* kConnectionLost = "The connection to the other computer was lost.";
// How long a session whose data channel the peer closed waits for the service's peer_left
// (which carries the peer's own reason) before it ends as lost.
inline constexpr std::chrono::milliseconds kLostGrace{1500};

// Aborts the session's capture task and waits (bounded) until it has ended, so that it posts
// nothing more; then closes the peer connection and releases the session, its deadlines with
// it. Its decoder, if any, is kept (ViewerDecoders::spare, or ViewerDecoders::warm once the
// picture it was decoding is done) for the next viewed session.
// Nothing when no session is live.
boost::asio::awaitable<void> drop_session(LoopState& state);
// Tells the page the session ended (at once, so its screen goes before the teardown), then
// drops the session. Nothing when no session is live.
boost::asio::awaitable<void> end_session(LoopState& state, std::string reason);

}  // namespace orvanel_core::engine
