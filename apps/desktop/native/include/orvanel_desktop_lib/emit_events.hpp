#pragma once
// Forwards every engine event to the page as the event "core-event", in the order the engine
// sent them, until the engine drops its end of the channel. Each event is written as JSON once,
// here, off the main thread, and not read again on its way to the page. A `frame` event gives
// way to a newer one: among the events waiting in the channel only the newest frame is written,
// and a written frame is replaced while it still waits for the page, so at most one frame waits.
// Nothing else is dropped, merged or delayed. The page's current state (status, address,
// unattended access, recents, presence, display warning, the live session and its displays) is
// kept by the framework and given again to the page when it is loaded anew.

#include <boost/asio/awaitable.hpp>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "webview/app.hpp"

namespace orvanel_desktop_lib {

inline constexpr const char* kCoreEvent = "core-event";

// Writes one event and hands it to the framework with its coalescing and state keys.
void emit_one(const webview::AppHandle& app, const orvanel_core::engine::CoreEvent& event);

boost::asio::awaitable<void> emit_events(webview::AppHandle app,
                                         orvanel_core::async::Receiver<orvanel_core::engine::CoreEvent> events);

// Runs emit_events to its end on the calling thread (a task thread of the framework).
void forward_events(webview::AppHandle app, orvanel_core::async::Receiver<orvanel_core::engine::CoreEvent> events);

}  // namespace orvanel_desktop_lib
