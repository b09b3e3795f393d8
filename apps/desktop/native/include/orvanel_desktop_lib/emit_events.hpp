#pragma once
// Forwards every engine event to the page as the event "core-event", in the order the engine
// sent them, until the engine drops its end of the channel. Each event is written as JSON here,
// off the main thread. A `frame` event may be replaced by a newer one while it still waits for
// the page; nothing else is dropped, merged or delayed.

#include <boost/asio/awaitable.hpp>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "webview/app.hpp"

namespace orvanel_desktop_lib {

inline constexpr const char* kCoreEvent = "core-event";

boost::asio::awaitable<void> emit_events(webview::AppHandle app,
                                         orvanel_core::async::Receiver<orvanel_core::engine::CoreEvent> events);

// Runs emit_events to its end on the calling thread (a task thread of the framework).
void forward_events(webview::AppHandle app, orvanel_core::async::Receiver<orvanel_core::engine::CoreEvent> events);

}  // namespace orvanel_desktop_lib
