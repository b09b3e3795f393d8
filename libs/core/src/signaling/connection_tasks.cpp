#include "connection.hpp"
#include "deadline_watch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "orvanel_core/log/log.hpp"

namespace orvanel_core::signaling {

namespace detail {

struct ClientToken {
  explicit ClientToken(std::shared_ptr<LinkState> state) : link(std::move(state)) {}
  ~ClientToken() { link->abandoned = true; }
  ClientToken(const ClientToken&) = delete;
  ClientToken& operator=(const ClientToken&) = delete;
  std::shared_ptr<LinkState> link;
};

namespace {

namespace asio = boost::asio;
namespace websocket = beast::websocket;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(use_awaitable);
// Items the reader lets wait for the receiver before it stops reading.
constexpr std::size_t kMaxQueuedIncoming = 8;
constexpr std::size_t kLargeIncoming = 1u << 20;
constexpr const char* kModule = "orvanel_core::signaling";

template <class Ws>
void close_socket(Ws& ws) {
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws).socket();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Closes the socket when one write has not finished within the connection's write limit (the
// service stopped reading): the pending write fails, and the reader reports the loss.
template <class Ws>
class WriteDeadline {
 public:
  explicit WriteDeadline(const std::shared_ptr<Connection<Ws>>& c)
      : c_(c), watch_(c->ws.get_executor(), c->clock, c->clock->now() + c->write_limit,
                      [weak = std::weak_ptr<Connection<Ws>>(c)] {
                        if (auto conn = weak.lock()) {
                          ORVANEL_WARN(kModule, "signaling send: timed out");
                          close_socket(conn->ws);
                        }
                      }) {}
  ~WriteDeadline() { watch_.cancel(); }
  WriteDeadline(const WriteDeadline&) = delete;
  WriteDeadline& operator=(const WriteDeadline&) = delete;

 private:
  std::shared_ptr<Connection<Ws>> c_;
  DeadlineWatch watch_;
};

template <class Ws>
asio::awaitable<beast::error_code> write_item(const std::shared_ptr<Connection<Ws>>& c, Outgoing& item) {
  beast::error_code ec;
  WriteDeadline<Ws> deadline(c);
  if (auto* m = std::get_if<Outgoing::Message>(&item.value)) {
    const std::string text = m->message.serialize();
    c->ws.text(true);
    std::tie(ec, std::ignore) = co_await c->ws.async_write(asio::buffer(text), kTuple);
  } else if (auto* b = std::get_if<Outgoing::Binary>(&item.value)) {
    c->ws.binary(true);
    std::tie(ec, std::ignore) = co_await c->ws.async_write(asio::buffer(b->bytes), kTuple);
    c->link->queued_bytes -= b->bytes.size();
  } else if (auto* p = std::get_if<Outgoing::Pong>(&item.value)) {
    // A control frame holds at most 125 bytes; a longer payload was never a ping's.
    if (p->payload.size() > websocket::ping_data::static_capacity) co_return ec;
    websocket::ping_data payload(p->payload.begin(), p->payload.end());
    std::tie(ec) = co_await c->ws.async_pong(payload, kTuple);
  }
  co_return ec;
}

template <class Ws>
asio::awaitable<void> write_loop(std::shared_ptr<Connection<Ws>> c, async::Receiver<Outgoing> rx) {
  auto next_ping = c->clock->now() + kPingPeriod;
  bool done = false;
  bool queue_ended = false;
  bool failed = false;
  while (!done) {
    co_await async::select(
        async::on(rx,
                  [&](std::optional<Outgoing> item) -> asio::awaitable<void> {
                    if (!item) {
                      done = queue_ended = true;
                      co_return;
                    }
                    const beast::error_code ec = co_await write_item(c, *item);
                    if (ec) {
                      ORVANEL_WARN(kModule, "signaling send: {}", ec.message());
                      done = failed = true;
                    }
                  }),
        async::at(*c->clock, next_ping, [&]() -> asio::awaitable<void> {
          beast::error_code ec;
          {
            WriteDeadline<Ws> deadline(c);
            std::tie(ec) = co_await c->ws.async_ping(websocket::ping_data{}, kTuple);
          }
          next_ping = c->clock->now() + kPingPeriod;
          if (ec) done = failed = true;
        }));
  }
  rx.reset();  // from here on the client's sends fail
  if (queue_ended) {
    // Every client is gone and everything queued is written: nobody will use this connection
    // again, so it is closed rather than left open (and registered) at the service.
    c->link->abandoned = true;
    close_socket(c->ws);
  } else if (failed) {
    // Nothing more can be sent on it: the reader's read fails and reports the loss.
    close_socket(c->ws);
  }
}

std::string closed_reason(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return "server closed";
  if (ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated)
    return std::string(kDisconnected);
  return "socket error: " + ec.message();
}

// Posts the connection's one Incoming::Closed.
void post_closed(LinkState& link, const async::Sender<Incoming>& tx, std::string reason) {
  if (link.closed.exchange(true)) return;
  (void)tx.send(Incoming{Incoming::Closed{std::move(reason)}});
}

template <class Ws>
asio::awaitable<void> read_loop(std::shared_ptr<Connection<Ws>> c, async::Sender<Incoming> tx) {
  // The service's close frame ends the connection at once: the read itself completes only
  // after the closing handshake, which a service that keeps TCP open drags out to kCloseLimit.
  // A ping or a pong is word from the service as much as a message is.
  c->ws.control_callback([link = c->link, clock = c->clock, tx](websocket::frame_type kind, beast::string_view) {
    link->heard(clock->now());
    if (kind == websocket::frame_type::close && !link->abandoned) post_closed(*link, tx, "server closed");
  });
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kCloseLimit;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  c->ws.set_option(limits);
  // Never more room than one message may take: growing by doubling would otherwise hold twice
  // the limit (and three times while it moves) before the message is known to be too big.
  beast::flat_buffer buffer(kMessageLimit);
  asio::steady_timer backoff(c->ws.get_executor());
  for (;;) {
    buffer.consume(buffer.size());
    auto [ec, n] = co_await c->ws.async_read(buffer, kTuple);
    if (c->link->abandoned || c->link->closed) break;
    if (ec) {
      post_closed(*c->link, tx, closed_reason(ec));
      break;
    }
    c->link->heard(c->clock->now());
    const auto data = buffer.cdata();
    const auto* bytes = static_cast<const std::uint8_t*>(data.data());
    bool posted = true;
    const bool large = data.size() >= kLargeIncoming;
    if (c->ws.got_text()) {
      const std::string_view text(reinterpret_cast<const char*>(bytes), data.size());
      auto message = orvanel_protocol::messages::ServerMessage::deserialize(text);
      if (!message) {
        ORVANEL_WARN(kModule, "bad server json: {}", message.error());
        continue;
      }
      posted = tx.send(Incoming{Incoming::Message{std::move(*message)}});
    } else {
      posted = tx.send(Incoming{Incoming::Binary{std::vector<std::uint8_t>(bytes, bytes + data.size())}});
    }
    if (!posted) {
      post_closed(*c->link, tx, std::string(kDisconnected));
      break;
    }
    // Reading waits while the receiver is behind, so what the service sends waits in its own
    // bounded queue, not in this process. A large message waits until it has been taken.
    while ((tx.queued() >= kMaxQueuedIncoming || (large && tx.queued() > 0)) && !tx.is_closed() &&
           !c->link->abandoned && !c->link->closed) {
      backoff.expires_after(std::chrono::milliseconds(1));
      (void)co_await backoff.async_wait(kTuple);
    }
  }
  c->ws.control_callback();  // lets go of its sender
}

void task_ended(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    ORVANEL_ERROR(kModule, "signaling task failed: {}", ex.what());
  } catch (...) {
    ORVANEL_ERROR(kModule, "signaling task failed");
  }
}

}  // namespace

template <class Ws>
SignalingClient start_tasks(std::shared_ptr<Connection<Ws>> connection, async::Sender<Incoming> incoming) {
  auto [out_tx, out_rx] = async::make_channel<Outgoing>();
  auto executor = connection->ws.get_executor();
  auto token = std::make_shared<ClientToken>(connection->link);
  connection->link->heard(connection->clock->now());  // the service's answer to the opening
  asio::co_spawn(executor, write_loop(connection, std::move(out_rx)), task_ended);
  asio::co_spawn(executor, read_loop(connection, std::move(incoming)), task_ended);
  return SignalingClient(std::move(out_tx), std::move(token));
}

template SignalingClient start_tasks(std::shared_ptr<Connection<PlainWs>>, async::Sender<Incoming>);
template SignalingClient start_tasks(std::shared_ptr<Connection<TlsWs>>, async::Sender<Incoming>);

}  // namespace detail

orvanel::Status SignalingClient::queue(Outgoing item) const {
  if (!outgoing_.send(std::move(item))) return orvanel::Error{std::string(kDisconnected)};
  return {};
}

orvanel::Status SignalingClient::send(orvanel_protocol::messages::ClientMessage message) const {
  return queue(Outgoing{Outgoing::Message{std::move(message)}});
}

orvanel::Status SignalingClient::send_binary(std::vector<std::uint8_t> bytes) const {
  return send_binary(std::move(bytes), nullptr);
}

orvanel::Status SignalingClient::send_binary(std::vector<std::uint8_t> bytes, std::shared_ptr<const void> hold) const {
  const std::size_t size = bytes.size();
  auto& queued = token_->link->queued_bytes;
  queued += size;
  auto sent = queue(Outgoing{Outgoing::Binary{std::move(bytes), std::move(hold)}});
  if (!sent) queued -= size;
  return sent;
}

std::size_t SignalingClient::queued_bytes() const { return token_->link->queued_bytes.load(); }

async::Instant SignalingClient::last_heard() const { return token_->link->last_heard(); }

}  // namespace orvanel_core::signaling
