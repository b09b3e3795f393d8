#pragma once
// One upgraded WebSocket connection: reads messages into the hub and writes what the hub queues
// for it, one frame at a time. Works over plain TCP and over TLS.

#include "hub.hpp"
#include "limits.hpp"
#include "log.hpp"
#include "outgoing_queue.hpp"
#include "peer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <string>

namespace orvanel_server {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

template <class NextLayer>
class WsConnection : public Peer, public std::enable_shared_from_this<WsConnection<NextLayer>> {
 public:
  WsConnection(NextLayer&& next, Hub& hub, const Limits& limits, std::shared_ptr<void> slot)
      : ws_(std::move(next)),
        hub_(hub),
        limits_(limits),
        queue_(limits.media_queue, limits.control_queue),
        slot_(std::move(slot)) {}

  // Completes the WebSocket handshake for this upgrade request, then serves the connection.
  void start(beast::http::request<beast::http::empty_body> req) {
    boost::asio::co_spawn(ws_.get_executor(), run(this->shared_from_this(), std::move(req)),
                          boost::asio::detached);
  }

  void send_text(std::string text) override {
    enqueue(OutItem{std::make_shared<const std::string>(std::move(text)), true, false});
  }

  void send_binary(std::shared_ptr<const std::string> frame, bool droppable) override {
    enqueue(OutItem{std::move(frame), false, droppable});
  }

  void close() override {
    if (closing_ || dead_) return;
    closing_ = true;
    if (!queue_.writing()) start_close();
  }

 private:
  static boost::asio::awaitable<void> run(std::shared_ptr<WsConnection> self,
                                          beast::http::request<beast::http::empty_body> req) {
    co_await self->serve(std::move(req));
  }

  boost::asio::awaitable<void> serve(beast::http::request<beast::http::empty_body> req) {
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    websocket::stream_base::timeout t{};
    t.handshake_timeout = limits_.handshake_timeout;
    t.idle_timeout = limits_.idle_timeout;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(limits_.binary_max);
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "orvanel-server"); }));
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket timeouts take over
    auto [ec] = co_await ws_.async_accept(req, tuple);
    if (ec) {
      dead_ = true;
      co_return;
    }
    id_ = hub_.attach(this->shared_from_this());
    beast::flat_buffer buffer;
    for (;;) {
      auto [rec, n] = co_await ws_.async_read(buffer, tuple);
      if (rec) {
        if (rec == websocket::error::message_too_big || rec == beast::http::error::buffer_overflow) {
          SERVER_WARN("connection {}: message over the limit of {} bytes; connection closed", id_,
                      limits_.binary_max);
        } else if (rec == beast::error::timeout) {
          SERVER_INFO("connection {}: no answer to pings; connection closed", id_);
        }
        break;
      }
      if (ws_.got_text()) {
        if (n > limits_.text_max) {
          SERVER_WARN("connection {}: text message of {} bytes over the limit of {}; dropped", id_, n,
                      limits_.text_max);
          hub_.on_oversized_text(id_);
        } else {
          const auto data = buffer.cdata();
          hub_.on_text(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
      } else {
        const auto data = buffer.cdata();
        hub_.on_binary(id_, std::make_shared<const std::string>(static_cast<const char*>(data.data()), data.size()));
      }
      buffer.consume(buffer.size());
      if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();  // idle clients stay small
    }
    dead_ = true;
    hub_.on_closed(id_);
    // Drop what is still queued: nobody will write it.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void enqueue(OutItem item) {
    if (closing_ || dead_) return;
    auto r = queue_.push(std::move(item));
    if (r.overflow) {
      SERVER_WARN("connection {}: receiver too slow, over {} bytes of messages queued; connection closed", id_,
                  limits_.control_queue);
      drop_connection();
      return;
    }
    if (r.dropped) {
      dropped_ += r.dropped;
      if (dropped_ == r.dropped || dropped_ / 100 != (dropped_ - r.dropped) / 100)
        SERVER_WARN("connection {}: receiver too slow, {} relay media frames dropped so far (queue cap {} bytes)",
                    id_, dropped_, limits_.media_queue);
    }
    if (!queue_.writing() && !queue_.empty()) write_next();
  }

  void write_next() {
    const OutItem& item = queue_.begin_front();
    ws_.text(item.text);
    ws_.async_write(boost::asio::buffer(*item.data),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(beast::error_code ec) {
    queue_.pop_front();
    if (ec) {
      drop_connection();
      return;
    }
    if (!queue_.empty() && !dead_) {
      write_next();
    } else if (closing_) {
      start_close();
    }
  }

  void start_close() {
    ws_.async_close(websocket::close_code::going_away,
                    [self = this->shared_from_this()](beast::error_code) { self->drop_connection(); });
  }

  // Ends the connection at once; the pending read fails and reports the end to the hub.
  void drop_connection() {
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(boost::asio::socket_base::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<NextLayer> ws_;
  Hub& hub_;
  const Limits& limits_;
  OutgoingQueue queue_;
  std::shared_ptr<void> slot_;  // holds this connection's place under the connection bound
  std::uint64_t id_ = 0;
  std::uint64_t dropped_ = 0;
  bool closing_ = false;
  bool dead_ = false;
};

}  // namespace orvanel_server
