// Sending one frame to the peer, and ending the live session.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvanel_core/engine/engine_ops.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "cursor_coalescer.hpp"
#include "picture_worker.hpp"

namespace orvanel_core::engine {

namespace media = orvanel_protocol::media;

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

boost::asio::awaitable<void> send_media(const LiveSession& session, const signaling::SignalingClient* client,
                                        std::uint8_t kind, std::span<const std::uint8_t> payload,
                                        std::shared_ptr<const void> ticket) {
  if (!session.relayed && session.rtc) {
    auto sent = co_await session.rtc->send(media::pack_datachannel(kind, payload));
    if (sent) co_return;
  }
  if (!client) co_return;
  auto frame = media::pack_relay(kind, session.session_id, payload);
  if (!frame) co_return;
  if (client->queued_bytes() + frame->size() < kPictureQueueLimit) ticket.reset();
  (void)client->send_binary(std::move(*frame), std::move(ticket));
}

boost::asio::awaitable<void> drop_session(std::optional<LiveSession>& session,
                                          std::optional<async::TaskHandle>& capture_task,
                                          std::optional<decode::H264Decoder>& spare_decoder) {
  if (auto task = std::exchange(capture_task, std::nullopt)) {
    task->abort();
    co_await wait_ended(*task);
  }
  auto live = std::exchange(session, std::nullopt);
  if (!live) co_return;
  if (live->pictures) {
    if (auto decoder = live->pictures->release()) spare_decoder = std::move(*decoder);
  }
  if (live->rtc) (void)co_await live->rtc->close();
}

boost::asio::awaitable<void> end_session(LoopState& s, std::string reason) {
  s.relay_deadline.reset();
  s.lost_deadline.reset();
  if (!s.session) co_return;
  if (s.session->cursor) s.session->cursor->stop();
  s.emit(CoreEvent::SessionEnded{std::move(reason)});
  co_await drop_session(s.session, s.capture_task, s.spare_decoder);
}

}  // namespace orvanel_core::engine
