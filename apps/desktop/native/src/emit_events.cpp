/*
 * Moves engine events from the channel to the window. forward_events drives the emit_events
 * coroutine on an io_context of its own; the coroutine waits for one event, takes what else is
 * already queued, leaves out all frames but the batch's newest and passes the rest in order to
 * emit_one, which adds the keys from options_for. Frames are thinned twice: here within a batch,
 * and later by the coalescing key.
 */
#include "orvanel_desktop_lib/emit_events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <type_traits>
#include <variant>
#include <vector>

namespace orvanel_desktop_lib {

using orvanel_core::engine::CoreEvent;

namespace {

// Events taken from the channel at once; only the newest frame among them is written.
constexpr std::size_t kMaxBatch = 256;

// An event kind without a branch below keeps the default options, so neither key is set for it.
webview::EmitOptions options_for(const CoreEvent& event) {
  webview::EmitOptions o;
  std::visit(
      [&o](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, CoreEvent::Frame>) {
          o.coalesce_key = "core-event:frame";
        } else if constexpr (std::is_same_v<T, CoreEvent::Status>) {
          o.state_key = "status";
        } else if constexpr (std::is_same_v<T, CoreEvent::Registered>) {
          o.state_key = "registered";
        } else if constexpr (std::is_same_v<T, CoreEvent::DisplayWarning>) {
          o.state_key = "display_warning";
        } else if constexpr (std::is_same_v<T, CoreEvent::Unattended>) {
          o.state_key = "unattended";
        } else if constexpr (std::is_same_v<T, CoreEvent::Recents>) {
          o.state_key = "recents";
        } else if constexpr (std::is_same_v<T, CoreEvent::Presence>) {
          o.state_key = "presence";
        } else if constexpr (std::is_same_v<T, CoreEvent::SessionStarted>) {
          o.state_key = "session";
        } else if constexpr (std::is_same_v<T, CoreEvent::Displays>) {
          o.state_key = "displays";
        } else if constexpr (std::is_same_v<T, CoreEvent::SessionEnded>) {
          // Drops what SessionStarted and Displays stored, so that a page loaded afterwards is not
          // given a finished session. The names must match the state keys above.
          o.clears = {"session", "displays"};
        }
      },
      event.value);
  return o;
}

bool is_frame(const CoreEvent& e) { return std::holds_alternative<CoreEvent::Frame>(e.value); }

}  // namespace

void emit_one(const webview::AppHandle& app, const CoreEvent& event) {
  app.emit_written(kCoreEvent, event.to_json_text(), options_for(event));
}

boost::asio::awaitable<void> emit_events(webview::AppHandle app, orvanel_core::async::Receiver<CoreEvent> events) {
  std::vector<CoreEvent> batch;
  for (;;) {
    std::optional<CoreEvent> event = co_await events.receive();
    if (!event) break;
    batch.clear();
    batch.push_back(std::move(*event));
    // Takes only what is already queued, so a lone event goes out without waiting for a fuller
    // batch.
    while (batch.size() < kMaxBatch) {
      std::optional<CoreEvent> more = events.try_receive();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    // batch.size() stands for "no frame". For frame, status, frame, recents the result is 2: index
    // 0 is skipped, and 1, 2 and 3 are written in order.
    std::size_t newest_frame = batch.size();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (is_frame(batch[i])) newest_frame = i;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (is_frame(batch[i]) && i != newest_frame) continue;  // replaced before being written
      emit_one(app, batch[i]);
    }
  }
}

void forward_events(webview::AppHandle app, orvanel_core::async::Receiver<CoreEvent> events) {
  boost::asio::io_context io;
  // The coroutine takes both arguments by value, so it owns them while suspended. run() returns
  // once the coroutine has ended.
  boost::asio::co_spawn(io, emit_events(std::move(app), std::move(events)), boost::asio::detached);
  io.run();
}

}  // namespace orvanel_desktop_lib
