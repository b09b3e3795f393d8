#pragma once
// One open WebSocket to the connection service and the two tasks that drive it. Both tasks run
// on the stream's strand, the only way Beast lets a read and a write be outstanding at once.

#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "orvanel_core/async/time_source.hpp"
#include "orvanel_core/signaling/signaling_client.hpp"

namespace orvanel_core::signaling::detail {

namespace beast = boost::beast;

using PlainWs = beast::websocket::stream<beast::tcp_stream>;
using TlsWs = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Shared by a connection's tasks and every copy of its client.
struct LinkState {
  // Every copy of the client is gone: the reader posts nothing more.
  std::atomic<bool> abandoned{false};
  // Incoming::Closed has been posted (the reader posts nothing after it).
  std::atomic<bool> closed{false};
  // Bytes of binary frames queued for the writer.
  std::atomic<std::size_t> queued_bytes{0};

  // When the reader last read a frame of the service (a message, a relay frame, a ping or a
  // pong), on the connection's clock; the opening's when nothing came since. Noted by the
  // opening once, then by the reader alone.
  void heard(async::Instant when) { last_heard_.store(when.time_since_epoch().count(), std::memory_order_relaxed); }
  async::Instant last_heard() const {
    return async::Instant(async::Clock::duration(last_heard_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<async::Clock::rep> last_heard_{0};
};

template <class Ws>
struct Connection {
  template <class... Args>
  explicit Connection(std::shared_ptr<boost::asio::ssl::context> tls_context, Args&&... args)
      : tls(std::move(tls_context)), ws(std::forward<Args>(args)...) {}
  std::shared_ptr<boost::asio::ssl::context> tls;  // outlives the stream that uses it
  Ws ws;
  std::shared_ptr<LinkState> link = std::make_shared<LinkState>();
  std::chrono::milliseconds write_limit = kWriteLimit;
  std::shared_ptr<const async::TimeSource> clock = async::steady_time();  // pings and the write limit
};

// Starts the writer and then the reader on the stream's strand and returns the client.
template <class Ws>
SignalingClient start_tasks(std::shared_ptr<Connection<Ws>> connection, async::Sender<Incoming> incoming);

extern template SignalingClient start_tasks(std::shared_ptr<Connection<PlainWs>>, async::Sender<Incoming>);
extern template SignalingClient start_tasks(std::shared_ptr<Connection<TlsWs>>, async::Sender<Incoming>);

}  // namespace orvanel_core::signaling::detail
