#include "orvanel_desktop_lib/emit_events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <variant>

namespace orvanel_desktop_lib {

using orvanel_core::engine::CoreEvent;

boost::asio::awaitable<void> emit_events(webview::AppHandle app, orvanel_core::async::Receiver<CoreEvent> events) {
  for (;;) {
    std::optional<CoreEvent> event = co_await events.receive();
    if (!event) break;
    const bool frame = std::holds_alternative<CoreEvent::Frame>(event->value);
    // A failed emit is ignored; the next event goes on.
    (void)app.emit(kCoreEvent, event->to_json_text(), frame ? "core-event:frame" : "");
  }
}

void forward_events(webview::AppHandle app, orvanel_core::async::Receiver<CoreEvent> events) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, emit_events(std::move(app), std::move(events)), boost::asio::detached);
  io.run();
}

}  // namespace orvanel_desktop_lib
