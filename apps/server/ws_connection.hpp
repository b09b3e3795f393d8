#pragma once
// One upgraded WebSocket connection: reads messages into the hub and writes what the hub queues
// for it. Works over plain TCP and over TLS.
//
// Messages are read piece by piece, so their size is checked before they are held: a message
// over its limit is skipped to its end and answered, and the connection stays. Before it has
// registered, a connection may send only small text messages; relay frames are held only while
// it is in an accepted session. What is held counts against the service's memory budget, and
// a frame past its first 256 KiB is filled only through the service's FillGate.
//
// Everything a connection does runs on its own I/O thread (see IoThreads); what the hub, another
// connection or this connection's own reading sends it is posted to that thread, so it is queued
// in the order sent.

#include "connection_places.hpp"
#include "hub.hpp"
#include "limits.hpp"
#include "log.hpp"
#include "outgoing_queue.hpp"
#include "peer.hpp"

#include "orvanel_protocol/messages/server_message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orvanel_server {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

template <class NextLayer>
class WsConnection : public Peer, public std::enable_shared_from_this<WsConnection<NextLayer>> {
 public:
  using Clock = std::chrono::steady_clock;

  WsConnection(NextLayer&& next, Hub& hub, const Limits& limits, std::shared_ptr<Places::Place> slot,
               Clock::time_point accepted_at, std::string remote)
      : ws_(std::move(next)),
        hub_(hub),
        limits_(limits),
        queue_(limits.media_queue),
        slot_(std::move(slot)),
        accepted_at_(accepted_at),
        remote_(std::move(remote)),
        register_timer_(ws_.get_executor()),
        stall_timer_(ws_.get_executor()),
        wait_timer_(ws_.get_executor()) {}

  // Completes the WebSocket handshake for this upgrade request, then serves the connection.
  void start(beast::http::request<beast::http::empty_body> req) {
    boost::asio::co_spawn(ws_.get_executor(), run(this->shared_from_this(), std::move(req)),
                          boost::asio::detached);
  }

  void send_text(std::string text) override {
    hub_.budget().take(text.size());
    OutItem item;
    item.data = hub_.budget().hold(Bytes(text));
    item.text = true;
    hand_over(std::move(item));
  }

  void send_binary(OutItem frame) override { hand_over(std::move(frame)); }

  void lost_picture(const std::string& stream) override {
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this(), stream] { self->queue_.lost_picture(stream); });
  }

  std::size_t backlog() const override { return backlog_.load(std::memory_order_relaxed); }

  void close() override {
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      if (self->closing_ || self->dead_) return;
      self->closing_ = true;
      if (!self->queue_.writing()) self->start_close();
    });
  }

 private:
  static constexpr std::size_t kReadPiece = 64 * 1024;
  static constexpr std::size_t kWritePiece = 256 * 1024;
  static constexpr std::size_t kHeadKept = 512;  // enough of a relay frame to name its session
  // Relay frames up to this size are read without the fill gate: they come and go in reused
  // memory (larger buffers get mappings of their own, fresh each time).
  static constexpr std::size_t kUngated = 256 * 1024;

  enum class Take { keep, skip, oversized, busy, refuse };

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
    ws_.read_message_max(0);  // sizes are checked here, message by message
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "orvanel-server"); }));
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket timeouts take over
    arm_register_deadline();
    auto [ec] = co_await ws_.async_accept(req, tuple);
    if (ec) {
      finish();
      co_return;
    }
    id_ = hub_.attach(this->shared_from_this(), remote_, slot_);
    co_await read_messages();
    finish();
    hub_.on_closed(id_);
  }

  // A message as it is read: what was decided at its first piece, and what is kept of it.
  struct Incoming {
    explicit Incoming(MemoryBudget& budget) : held(budget) {}
    bool text = false;
    bool registered = false;
    Take take = Take::keep;
    std::size_t total = 0;     // bytes read of it so far
    std::string head;          // a relay frame's beginning, kept whatever becomes of the rest
    Bytes data;                // what is kept (take is keep)
    MemoryBudget::Hold held;   // data's bytes, taken from the memory budget
  };

  // Reads until the connection ends.
  boost::asio::awaitable<void> read_messages() {
    beast::flat_buffer piece;
    for (;;) {
      // What this client sends has nowhere to go yet: leave it in its socket meanwhile.
      while (!dead_ && must_wait()) {
        wait_timer_.expires_after(std::chrono::milliseconds(10));
        co_await wait_timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      }
      Incoming m(hub_.budget());
      if (!co_await accumulate(piece, m)) co_return;
      deliver(m);
    }
  }

  // This connection's queue, or that of the other side of its session, is over the bound.
  bool must_wait() const { return backlog() > limits_.backlog_max || hub_.must_wait(id_); }

  // What becomes of a message, decided at its first piece.
  Take admit(Incoming& m) {
    m.text = ws_.got_text();
    // Only a registered client is in an accepted session: a relay frame asks the routes alone.
    const bool paired = !m.text && hub_.paired(id_);
    m.registered = paired || hub_.registered(id_);
    if (closing_) return Take::skip;
    if (!m.registered && !m.text) return Take::refuse;
    if (!m.text && !paired) return Take::skip;  // a relay frame with no session to go to
    return Take::keep;
  }

  // Reads one message piece by piece, keeping what admit() let in while it stays within its
  // size limit and the memory budget; false when the connection has ended.
  boost::asio::awaitable<bool> accumulate(beast::flat_buffer& piece, Incoming& m) {
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    for (bool first = true;; first = false) {
      piece.clear();
      auto [rec, n] = co_await ws_.async_read_some(piece, kReadPiece, tuple);
      if (rec) {
        if (rec == beast::error::timeout) SERVER_INFO("connection {}: no answer to pings; connection closed", id_);
        co_return false;
      }
      if (first) m.take = admit(m);
      m.total += n;
      const std::string_view bytes(static_cast<const char*>(piece.cdata().data()), piece.size());
      if (!m.text && m.head.size() < kHeadKept) m.head.append(bytes.substr(0, kHeadKept - m.head.size()));
      if (m.take == Take::keep) {
        const std::size_t max =
            m.text ? (m.registered ? limits_.text_max : limits_.unregistered_text_max) : limits_.binary_max;
        // Past its first part, a frame is filled through the gate (see FillGate).
        std::optional<FillGate::Held> slot;
        if (!m.text && m.total > kUngated && m.total <= max) {
          co_await hub_.fill_gate().enter(ws_.get_executor());
          slot.emplace(hub_.fill_gate());
        }
        if (m.total > max) {
          m.take = m.registered ? Take::oversized : Take::refuse;
        } else if (!m.held.try_add(bytes.size(), m.text && m.total <= limits_.unregistered_text_max)) {
          m.take = Take::busy;
        } else {
          m.data.append(bytes);
        }
        if (m.take != Take::keep) {
          m.data.clear();
          m.held.release();
        }
      }
      if (ws_.is_message_done()) co_return true;
    }
  }

  // Hands a whole message on, or answers for what was not kept of it.
  void deliver(Incoming& m) {
    switch (m.take) {
      case Take::keep:
        if (m.text) {
          hub_.on_text(id_, m.data.view(), Clock::now());
        } else {
          m.data.shrink_to_fit();
          hub_.on_binary(id_, m.held.share(std::move(m.data)));
        }
        break;
      case Take::oversized:
        if (m.text) {
          hub_.refusals().note("text message over the size limit");
          hub_.on_oversized_text(id_);
        } else {
          hub_.on_oversized_binary(id_);
        }
        break;
      case Take::busy:
        if (m.text) {
          hub_.refusals().note("text message dropped: memory budget spent");
          send_text(SMError("the service is busy; message dropped"));
        } else {
          hub_.on_lost_binary(id_, m.head);
        }
        break;
      case Take::refuse:
        hub_.refusals().note("connection closed: unregistered client sent more than a small text message");
        send_text(SMError("bad message: register first; until then only text messages of up to " +
                          std::to_string(limits_.unregistered_text_max) + " bytes are read"));
        close();
        break;
      case Take::skip:
        break;
    }
  }

  static std::string SMError(std::string message) {
    using SM = orvanel_protocol::messages::ServerMessage;
    return SM{SM::Error{std::move(message)}}.serialize();
  }

  // A connection that has not registered in time is closed.
  void arm_register_deadline() {
    register_timer_.expires_at(accepted_at_ + limits_.handshake_timeout);
    register_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->dead_) return;
      if (self->id_ != 0 && self->hub_.registered(self->id_)) return;
      self->hub_.refusals().note("connection closed: not registered in time");
      self->drop_connection();
    });
  }

  static std::size_t size_of(const OutItem& item) { return item.data ? item.data->size() : 0; }

  // Posts the item to this connection's strand; undroppable bytes count as backlog from now on.
  void hand_over(OutItem item) {
    if (!item.droppable) backlog_.fetch_add(size_of(item), std::memory_order_relaxed);
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this(), item = std::move(item)]() mutable {
      self->enqueue(std::move(item));
    });
  }

  void enqueue(OutItem item) {
    if (closing_ || dead_) {
      if (!item.droppable) backlog_.fetch_sub(size_of(item), std::memory_order_relaxed);
      return;
    }
    auto r = queue_.push(std::move(item));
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
    written_ = 0;
    last_progress_ = Clock::now();
    arm_stall_check();
    write_piece();
  }

  // Large messages go out in pieces, so a slow reader's progress shows.
  void write_piece() {
    const OutItem& item = queue_.begin_front();
    const std::size_t size = item.data->size();
    const std::size_t n = std::min(kWritePiece, size - written_);
    const bool fin = written_ + n == size;
    ws_.async_write_some(fin, boost::asio::buffer(item.data->data() + written_, n),
                         [self = this->shared_from_this(), fin](beast::error_code ec, std::size_t w) {
                           self->on_piece_written(ec, w, fin);
                         });
  }

  void on_piece_written(beast::error_code ec, std::size_t n, bool fin) {
    last_progress_ = Clock::now();
    written_ += n;
    if (!ec && !fin && !dead_) {
      write_piece();
      return;
    }
    if (!queue_.begin_front().droppable) backlog_.fetch_sub(size_of(queue_.begin_front()), std::memory_order_relaxed);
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

  // A client that has read nothing of what waits for it for the stall time is closed.
  void arm_stall_check() {
    if (stall_armed_) return;
    stall_armed_ = true;
    stall_timer_.expires_at(last_progress_ + limits_.stall_timeout);
    stall_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      self->stall_armed_ = false;
      if (ec || self->dead_ || !self->queue_.writing()) return;
      if (Clock::now() - self->last_progress_ >= self->limits_.stall_timeout) {
        SERVER_INFO("connection {}: read nothing for {} s; connection closed", self->id_,
                    self->limits_.stall_timeout.count());
        self->drop_connection();
        return;
      }
      self->arm_stall_check();
    });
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

  // The connection is over: timers stop, and what is still queued is dropped.
  void finish() {
    dead_ = true;
    register_timer_.cancel();
    stall_timer_.cancel();
    wait_timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<NextLayer> ws_;
  Hub& hub_;
  const Limits& limits_;
  OutgoingQueue queue_;
  std::shared_ptr<Places::Place> slot_;  // this connection's place under the connection bounds
  Clock::time_point accepted_at_;
  std::string remote_;  // the client's source network
  boost::asio::steady_timer register_timer_;
  boost::asio::steady_timer stall_timer_;
  boost::asio::steady_timer wait_timer_;
  Clock::time_point last_progress_{};
  std::size_t written_ = 0;  // of the message being written
  std::uint64_t id_ = 0;
  std::uint64_t dropped_ = 0;
  std::atomic<std::size_t> backlog_{0};  // see backlog()
  bool closing_ = false;
  bool dead_ = false;
  bool stall_armed_ = false;
};

}  // namespace orvanel_server
