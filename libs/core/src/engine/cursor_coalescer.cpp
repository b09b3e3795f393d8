/*
 * Sends a cursor position at once when the interval has passed, and otherwise parks it for a
 * single timer task that sends the newest one. One mutex guards the shared state, and sends happen
 * under it, so none follows a finished stop. The task holds its own reference to the state and may
 * outlive the coalescer.
 */
#include "cursor_coalescer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvanel_core::engine {

CursorCoalescer::CursorCoalescer(async::Runtime& runtime, async::Sender<CoreEvent> events)
    : runtime_(&runtime), state_(std::make_shared<State>()) {
  state_->events = std::move(events);
}

void CursorCoalescer::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->waiting.reset();
}

void CursorCoalescer::submit(CoreEvent::Cursor position) {
  using Clock = std::chrono::steady_clock;
  auto& s = *state_;
  Clock::time_point due;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopped) return;
    const auto now = Clock::now();
    // While a task is scheduled even a late position must wait, or the task could send an older
    // one after it.
    if (!s.scheduled && now - s.last_sent >= kInterval) {
      s.last_sent = now;
      (void)s.events.send(CoreEvent{position});
      return;
    }
    s.waiting = position;
    if (s.scheduled) return;
    s.scheduled = true;
    // After a send at 100 ms, positions at 103 and 105 yield one event at about 108, carrying the
    // second.
    due = s.last_sent + kInterval;
  }
  runtime_->spawn([state = state_, due]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_at(due);
    (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    std::lock_guard lock(state->mutex);
    state->scheduled = false;
    if (state->stopped || !state->waiting) co_return;
    state->last_sent = Clock::now();
    (void)state->events.send(CoreEvent{*std::exchange(state->waiting, std::nullopt)});
  });
}

}  // namespace orvanel_core::engine
