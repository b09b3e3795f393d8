/*
 * Turns waiting TCP connections into running WebSocket sessions. open() binds, start() begins a
 * chain in which each accept handler sets up the next, and every socket passes through
 * source_network(), admit() and serve() to a coroutine that does the optional TLS handshake and
 * reads the upgrade request. The place from admit() travels with the socket down to the
 * WsConnection, so an early return on the way drops both together. Accept handlers and the body of
 * stop() run on the first I/O thread, which is why `stopped_` needs no lock.
 */
#include "listener.hpp"

#include "log.hpp"
#include "source_network.hpp"
#include "ws_connection.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanel_server {
namespace {

namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

template <class Stream>
boost::asio::awaitable<void> reply_and_close(Stream& stream, http::status status, const char* text) {
  // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
  http::response<http::string_body> res{status, 11};
  res.set(http::field::server, "orvanel-server");
  res.set(http::field::content_type, "text/plain");
  res.set(http::field::connection, "close");
  res.body() = text;
  // Sets Content-Length from the body, so it has to follow the line that fills it.
  res.prepare_payload();
  co_await http::async_write(stream, res, boost::asio::as_tuple(boost::asio::use_awaitable));
}

// Reads the upgrade request; starts the WebSocket for "/ws", answers anything else with an error.
template <class Stream>
boost::asio::awaitable<void> upgrade(Stream stream, Hub& hub, const Limits& limits, std::shared_ptr<Places::Place> slot,
                                     std::chrono::steady_clock::time_point accepted_at, std::string remote) {
  constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  // Bounds what a client can make the service buffer before it is known to want a WebSocket; a
  // longer header ends the read with an error.
  parser.header_limit(16 * 1024);
  auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple);
  // Also reached when the deadline set by the caller passes, or when the request carries a body,
  // which empty_body rejects.
  if (ec) co_return;
  auto req = parser.release();
  const std::string_view target(req.target().data(), req.target().size());
  // "/ws?x=1" gives "/ws"; without a '?', find() returns npos and the whole target is kept.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/ws") {
    co_await reply_and_close(stream, http::status::not_found, "not found\n");
    co_return;
  }
  if (!websocket::is_upgrade(req)) {
    co_await reply_and_close(stream, http::status::upgrade_required, "this is a WebSocket endpoint\n");
    co_return;
  }
  auto conn = std::make_shared<WsConnection<Stream>>(std::move(stream), hub, limits, std::move(slot), accepted_at,
                                                     std::move(remote));
  conn->start(std::move(req));
}

boost::asio::awaitable<void> serve_plain(tcp::socket socket, Hub& hub, const Limits& limits,
                                         std::shared_ptr<Places::Place> slot, std::string remote) {
  const auto accepted_at = std::chrono::steady_clock::now();
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(limits.handshake_timeout);
  co_await upgrade(std::move(stream), hub, limits, std::move(slot), accepted_at,
                                                     std::move(remote));
}

boost::asio::awaitable<void> serve_tls(tcp::socket socket, boost::asio::ssl::context& ctx, Hub& hub,
                                       const Limits& limits, std::shared_ptr<Places::Place> slot, std::string remote) {
  const auto accepted_at = std::chrono::steady_clock::now();
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), ctx);
  // One deadline for the TLS handshake and the upgrade request together: at 5 seconds, a handshake
  // that takes 4 leaves 1 for the request.
  beast::get_lowest_layer(stream).expires_after(limits.handshake_timeout);
  auto [ec] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server,
                                              boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return;
  co_await upgrade(std::move(stream), hub, limits, std::move(slot), accepted_at,
                                                     std::move(remote));
}

}  // namespace

orvanel::Result<std::unique_ptr<Listener>> Listener::open(IoThreads& io, const std::string& address,
                                                          std::uint16_t port, boost::asio::ssl::context* tls,
                                                          Hub& hub, const Limits& limits,
                                                          RefusalLog& refusals) {
  beast::error_code ec;
  auto ip = boost::asio::ip::make_address(address, ec);
  // Only numeric addresses parse, as no name is looked up: "localhost" ends here.
  if (ec) return orvanel::make_error("bad listen address", address);
  std::unique_ptr<Listener> l(new Listener(io, tls, hub, limits, refusals));
  const tcp::endpoint ep(ip, port);
  l->acceptor_.open(ep.protocol(), ec);
  // Lets a restarted service bind while old connections on the port are still in TIME_WAIT. Each
  // step runs only if those before it succeeded, so `ec` keeps the first failure.
  if (!ec) l->acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) l->acceptor_.bind(ep, ec);
  if (!ec) l->acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return orvanel::make_error("listen on " + address + ":" + std::to_string(port), ec.message());
  return l;
}

void Listener::start() {
  beast::error_code ignored;
  // On a blocking socket, accept4 with an empty queue would hold up the first I/O thread until
  // another client came.
  acceptor_.non_blocking(true, ignored);  // the queue is also drained by hand, see accept_waiting
  accept_next();
}

void Listener::stop() {
  // Posted so that the acceptor and `stopped_` are touched on their own thread. The call returns
  // before the close has happened, and the Listener must outlive the posted handler.
  boost::asio::post(acceptor_.get_executor(), [this] {
    // Set before the close, whose aborted accept then finds it and does not start another.
    stopped_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
  });
}

void Listener::accept_next() {
  if (stopped_) return;
  // Each connection runs on the I/O thread it is accepted for, the next in turn.
  acceptor_.async_accept(io_.next(), [this](beast::error_code ec, tcp::socket socket) {
    if (stopped_) return;
    if (ec) {
      // Out of file descriptors and the like: log and keep accepting after a short pause.
      SERVER_WARN("accept: {}", ec.message());
      auto timer = std::make_shared<boost::asio::steady_timer>(acceptor_.get_executor(), std::chrono::milliseconds(100));
      // The handler holds the timer's own pointer, since destroying the timer would cancel the
      // wait. accept_next() checks `stopped_` again after the pause.
      timer->async_wait([this, timer](beast::error_code) { accept_next(); });
      return;
    }
    beast::error_code pec;
    const auto peer = socket.remote_endpoint(pec);
    // A client that has already gone has no remote endpoint; its socket closes when the handler
    // returns.
    if (!pec) {
      std::string remote = source_network(peer.address());
      if (auto place = admit(remote)) serve(std::move(socket), std::move(place), std::move(remote));
    }
    accept_waiting();
    accept_next();
  });
}

// A flood of connections queues up in the kernel ahead of everyone else's: they are taken a
// batch at a time, and those over a bound are closed before they cost an event-loop round.
void Listener::accept_waiting() {
  // The bound gives the thread's other work a turn. With 200 waiting, one comes through
  // async_accept and 64 here, and the rest wait for later rounds.
  constexpr int kBatch = 64;
  for (int i = 0; i < kBatch; ++i) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&from), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // These concern one call or one client, not the queue; they still use up a turn, so the loop
      // ends.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the queue is empty, or a fault that the next async_accept reports
    }
    tcp::endpoint peer;
    // Keeps the copy below inside the endpoint's own storage.
    if (len > peer.capacity()) {
      ::close(fd);
      continue;
    }
    std::memcpy(peer.data(), &from, len);
    peer.resize(len);
    std::string remote = source_network(peer.address());
    auto slot = admit(remote);
    // Until assign() succeeds nothing owns `fd`, so each early exit has to close it.
    if (!slot) {
      ::close(fd);
      continue;
    }
    tcp::socket socket(io_.next());
    beast::error_code ec;
    socket.assign(peer.protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    serve(std::move(socket), std::move(slot), std::move(remote));
  }
}

std::shared_ptr<Places::Place> Listener::admit(const std::string& remote) {
  // Those already in keep their place: it is the new connection that is refused.
  std::string over;
  auto place = places_.take(remote, &over);
  if (!place) refusals_.note(over);
  return place;
}

void Listener::serve(tcp::socket socket, std::shared_ptr<Places::Place> slot, std::string remote) {
  beast::error_code nd;
  socket.set_option(tcp::no_delay(true), nd);
  // Fetched before the socket is moved: arguments are evaluated in no fixed order, so asking
  // inside the co_spawn call could reach a moved-from socket.
  auto ex = socket.get_executor();
  if (tls_) {
    // The socket, place and network name move into the coroutine, but the TLS context, hub and
    // limits go by reference and must outlive it.
    boost::asio::co_spawn(ex, serve_tls(std::move(socket), *tls_, hub_, limits_, std::move(slot), std::move(remote)),
                          boost::asio::detached);
  } else {
    boost::asio::co_spawn(ex, serve_plain(std::move(socket), hub_, limits_, std::move(slot), std::move(remote)),
                          boost::asio::detached);
  }
}

}  // namespace orvanel_server
