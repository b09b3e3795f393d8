#pragma once
// The live session's media: the peer session's events, the host's encoded frames, the relay
// frames that come through the service and the host's clipboard read off the loop.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host_capture.hpp"
#include "live_session.hpp"
#include "orvanel_core/rtc/rtc_event.hpp"
#include "service_link.hpp"

namespace orvanel_core::engine {

struct LoopState;

// The host's clipboard text, read off the loop for a viewer's request.
struct ClipboardText {
  std::string session_id;  // the session that asked
  std::string text;
};

boost::asio::awaitable<void> handle_rtc_event(LoopState& state, rtc::RtcEvent event);
// One picture of the host's capture task, sent in the session's order (send_host_frame) while
// its session is the live one.
boost::asio::awaitable<void> handle_host_frame(std::optional<LiveSession>& session, const ServiceLink& service,
                                               HostEncoded frame);
boost::asio::awaitable<void> handle_relay_frame(LoopState& state, std::vector<std::uint8_t> bytes);
// The host's clipboard, read off the loop: sent to the viewer when its session is still live.
boost::asio::awaitable<void> handle_clipboard_text(const std::optional<LiveSession>& session,
                                                   const ServiceLink& service, ClipboardText text);

}  // namespace orvanel_core::engine
