// Ending the live session: its capture task first, then its peer connection, then the rest.

#include "session_end.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine_state.hpp"
#include "orvanel_core/log/log.hpp"
#include "../platform/freed_memory.hpp"
#include "cursor_coalescer.hpp"
#include "picture_worker.hpp"

namespace orvanel_core::engine {

namespace {

// An aborted task stops at its next suspension point; a tick it is in the middle of (capture
// and encode) runs to its end first.
constexpr std::chrono::seconds kTaskEndLimit{5};
constexpr std::chrono::milliseconds kTaskEndPoll{2};

boost::asio::awaitable<void> wait_ended(const async::TaskHandle& task) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto until = async::Clock::now() + kTaskEndLimit;
  while (!task.finished()) {
    if (async::Clock::now() >= until) {
      ORVANEL_WARN("orvanel_core::engine", "capture task still running after its abort");
      co_return;
    }
    timer.expires_after(kTaskEndPoll);
    (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

}  // namespace

boost::asio::awaitable<void> drop_session(LoopState& s) {
  if (!s.session) co_return;
  if (s.session->cursor) s.session->cursor->stop();  // a replaced session's positions stop too
  if (auto task = std::exchange(s.session->capture_task, std::nullopt)) {
    task->abort();
    co_await wait_ended(*task);
  }
  auto live = std::exchange(s.session, std::nullopt);
  if (!live) co_return;
  if (live->pictures) {
    if (auto decoder = live->pictures->release(s.decoders.late_return())) s.decoders.spare = std::move(*decoder);
  }
  if (live->rtc) (void)co_await live->rtc->close();
  live.reset();
  // The session's pictures, buffers and codecs were freed across its threads' arenas.
  platform::return_freed_memory();
}

boost::asio::awaitable<void> end_session(LoopState& s, std::string reason) {
  if (!s.session) co_return;
  if (s.session->cursor) s.session->cursor->stop();
  s.emit(CoreEvent::SessionEnded{std::move(reason)});
  co_await drop_session(s);
}

}  // namespace orvanel_core::engine
