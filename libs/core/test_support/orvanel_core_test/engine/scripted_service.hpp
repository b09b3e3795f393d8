#pragma once
// A stand-in for the connection service, for engine tests: a WebSocket server on a loopback
// port that answers register with a fixed address and otherwise sends exactly what the test
// tells it to, recording every message the engine sends.
//
//   ScriptedService service("111222333");
//   TestEngine engine(test_config(service.url()));
//   service.send(ServerMessage::Accepted{...});
//   auto d = service.wait_for<ClientMessage::Disconnect>();

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_protocol/id/device_id.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "orvanel_protocol/messages/client_message.hpp"
#include "orvanel_protocol/messages/server_message.hpp"

namespace orvanel_core::engine::testing {

class ScriptedService {
 public:
  using ClientMessage = orvanel_protocol::messages::ClientMessage;
  using ServerMessage = orvanel_protocol::messages::ServerMessage;

  explicit ScriptedService(std::string address) : address_(std::move(address)) {
    namespace ip = boost::asio::ip;
    acceptor_.open(ip::tcp::v4());
    acceptor_.bind({ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(ctx_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { ctx_.run(); });
  }
  ~ScriptedService() {
    ctx_.stop();
    thread_.join();
  }
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }

  // To the newest connection, in the order of the calls.
  void send(ServerMessage message) { queue(false, message.serialize()); }
  void send_relay(std::uint8_t kind, const std::string& session_id, std::string_view payload) {
    auto frame = orvanel_protocol::media::pack_relay(kind, session_id, orvanel_protocol::media::as_bytes(payload));
    queue(true, std::string(frame->begin(), frame->end()));
  }

  // Every message of type V the engine sent so far, over every connection.
  template <class V>
  std::vector<V> received() {
    std::lock_guard lock(mu_);
    std::vector<V> out;
    for (const auto& m : messages_)
      if (auto* v = std::get_if<V>(&m.value)) out.push_back(*v);
    return out;
  }
  std::vector<ClientMessage> all_received() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  // The first message of type V for which `pred` holds, waiting up to `limit`.
  template <class V>
  std::optional<V> wait_for(std::function<bool(const V&)> pred = nullptr,
                            std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mu_);
    std::optional<V> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& m : messages_)
        if (auto* v = std::get_if<V>(&m.value); v && (!pred || pred(*v))) {
          found = *v;
          return true;
        }
      return false;
    });
    return found;
  }
  // The `n`th message of type V (counted over every connection), waiting up to `limit`.
  template <class V>
  std::optional<V> wait_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mu_);
    std::optional<V> found;
    cv_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& m : messages_)
        if (auto* v = std::get_if<V>(&m.value); v && ++seen == n) {
          found = *v;
          return true;
        }
      return false;
    });
    return found;
  }
  // Relay frames the engine sent, whole.
  std::vector<std::vector<std::uint8_t>> relay_frames() {
    std::lock_guard lock(mu_);
    return binaries_;
  }
  std::size_t connections() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // From now on reads nothing more on any connection, old or new (a read under way still ends),
  // and keeps every socket open: what the engine sends piles up in the kernel's buffers.
  void stop_reading() { stalled_ = true; }

 private:
  using tcp = boost::asio::ip::tcp;
  using Ws = boost::beast::websocket::stream<tcp::socket>;
  struct Conn {
    explicit Conn(tcp::socket s) : ws(std::move(s)) {}
    Ws ws;
    std::deque<std::pair<bool, std::string>> out;
    bool writing = false;
  };

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      boost::asio::co_spawn(ctx_, serve(std::make_shared<Conn>(std::move(socket))), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(std::shared_ptr<Conn> c) {
    auto [ec] = co_await c->ws.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    newest_ = c;
    {
      std::lock_guard lock(mu_);
      ++opened_;
    }
    boost::beast::flat_buffer buffer;
    for (;;) {
      if (stalled_) {
        parked_.push_back(c);  // held open until the service ends
        co_return;
      }
      auto [rec, n] = co_await c->ws.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (rec) co_return;
      const std::string data = boost::beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      std::lock_guard lock(mu_);
      if (!c->ws.got_text()) {
        binaries_.emplace_back(data.begin(), data.end());
        continue;
      }
      auto message = ClientMessage::deserialize(data);
      if (!message) continue;
      if (std::holds_alternative<ClientMessage::Register>(message->value)) {
        push(c, false,
             ServerMessage{ServerMessage::Registered{address_, orvanel_protocol::id::format_device_id(address_)}}
                 .serialize());
      }
      messages_.push_back(std::move(*message));
      cv_.notify_all();
    }
  }

  void queue(bool binary, std::string data) {
    // Posted in call order; each write waits for the one before it.
    boost::asio::post(ctx_, [this, binary, data = std::move(data)]() mutable {
      if (auto c = newest_.lock()) push(c, binary, std::move(data));
    });
  }
  void push(const std::shared_ptr<Conn>& c, bool binary, std::string data) {
    c->out.emplace_back(binary, std::move(data));
    pump(c);
  }
  void pump(const std::shared_ptr<Conn>& c) {
    if (c->writing || c->out.empty()) return;
    c->writing = true;
    c->ws.binary(c->out.front().first);
    c->ws.async_write(boost::asio::buffer(c->out.front().second), [this, c](boost::beast::error_code ec, std::size_t) {
      c->writing = false;
      c->out.pop_front();
      if (!ec) pump(c);
    });
  }

  std::string address_;
  boost::asio::io_context ctx_;
  tcp::acceptor acceptor_{ctx_};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::weak_ptr<Conn> newest_;  // touched on the service's thread only
  std::vector<std::shared_ptr<Conn>> parked_;  // the same
  std::atomic<bool> stalled_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ClientMessage> messages_;
  std::vector<std::vector<std::uint8_t>> binaries_;
  std::size_t opened_ = 0;
};

}  // namespace orvanel_core::engine::testing
