// Opening the WebSocket: name resolution, TCP, TLS for wss://, the opening handshake. All of it
// but the lookup (a thread of its own, name_lookup.hpp) runs on the new stream's strand, so the
// time limit can close what is half open.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include "connection.hpp"
#include "deadline_watch.hpp"
#include "name_lookup.hpp"
#include "orvanel_core/log/log.hpp"
#include "ws_url.hpp"

namespace orvanel_core::signaling {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using detail::Connection;
using detail::PlainWs;
using detail::TlsWs;
// Errors come back as the first tuple element instead of being thrown, so each step can weigh them
// together with the time limit.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Either client is set and error is empty, or client is empty and error says why.
struct Outcome {
  std::optional<SignalingClient> client;
  std::string error;  // the cause, without the "signaling connect failed" label
};

// What the time limit has to stop once the name is looked up: the socket.
struct Attempt {
  detail::DeadlineWatch limit;
  std::function<void()> close_socket;
  // Written by the watch and read by the opening coroutine, both on the same strand, so it needs
  // no lock.
  bool timed_out = false;
};

// Without a deadline no watch is started. The callback holds the attempt weakly, so a waiting
// watch does not keep a finished attempt alive.
void arm_limit(const std::shared_ptr<Attempt>& attempt, std::optional<async::Instant> deadline,
               const std::shared_ptr<const async::TimeSource>& clock, const asio::any_io_executor& strand) {
  if (!deadline) return;
  attempt->limit = detail::DeadlineWatch(strand, clock, *deadline, [weak = std::weak_ptr<Attempt>(attempt)] {
    auto a = weak.lock();
    if (!a) return;
    a->timed_out = true;
    // Still empty during the name lookup: the flag alone then stops the attempt once the lookup
    // returns.
    if (a->close_socket) a->close_socket();
  });
}

// Must be spawned on `strand`, because the attempt's state is shared with the watch without a
// lock. Each wait is followed by a check of timed_out as well as of the error: a step may have
// succeeded just before the limit closed the socket under it.
template <class Ws>
asio::awaitable<Outcome> open_on_strand(detail::WsUrl url, async::Sender<Incoming> incoming,
                                        std::optional<async::Instant> deadline, std::chrono::milliseconds write_limit,
                                        std::shared_ptr<const async::TimeSource> clock, asio::any_io_executor strand) {
  auto attempt = std::make_shared<Attempt>();
  arm_limit(attempt, deadline, clock, strand);
  // Runs on every way out, errors and exceptions included. After a success it is what keeps the
  // limit from closing the connection now in use: even a watch already due finds no close_socket
  // to call.
  struct CancelTimer {
    std::shared_ptr<Attempt> a;
    ~CancelTimer() {
      a->limit.cancel();
      a->close_socket = nullptr;
    }
  } cancel_timer{attempt};
  // The limit takes precedence over the error code, since closing the socket makes the pending
  // step fail with a mere cancellation error. With an empty code it is called only when timed_out
  // is set.
  auto fail = [&](const beast::error_code& ec) {
    return Outcome{std::nullopt, attempt->timed_out ? std::string("timed out") : ec.message()};
  };

  auto endpoints = co_await detail::lookup_host(url.host, url.port, deadline, clock);
  if (!endpoints) co_return Outcome{std::nullopt, endpoints.error()};
  // The lookup may answer just as the limit passes. There was no socket for the watch to close
  // then, so going on would leave the later steps without a limit.
  if (attempt->timed_out) co_return fail({});

  std::shared_ptr<Connection<Ws>> c;
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    beast::error_code ec;
    tls->set_default_verify_paths(ec);
    tls->set_verify_mode(ssl::verify_peer);
    c = std::make_shared<Connection<Ws>>(tls, beast::tcp_stream(strand), *tls);
    // verify_peer checks only the certificate chain. This callback also compares the certificate
    // with the host asked for, so a valid certificate of another host is refused.
    c->ws.next_layer().set_verify_callback(ssl::host_name_verification(url.host));
    // SSL_set_tlsext_host_name, without the macro's C cast.
    if (!url.host_is_ip && SSL_ctrl(c->ws.next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME,
                                    TLSEXT_NAMETYPE_host_name, const_cast<char*>(url.host.c_str())) != 1)
      co_return Outcome{std::nullopt, "cannot set the TLS server name"};
  } else {
    c = std::make_shared<Connection<Ws>>(nullptr, beast::tcp_stream(strand));
  }
  // Closing the lowest layer ends whichever step is pending, be it TCP, TLS or the WebSocket
  // handshake. There is no co_await between the last timed_out check and this line, so the watch
  // cannot run in between and miss the socket.
  attempt->close_socket = [weak = std::weak_ptr<Connection<Ws>>(c)] {
    if (auto conn = weak.lock()) beast::get_lowest_layer(conn->ws).close();
  };

  // The endpoints are tried in turn until one accepts.
  auto [cec, endpoint] = co_await beast::get_lowest_layer(c->ws).async_connect(*endpoints, kTuple);
  if (cec || attempt->timed_out) co_return fail(cec);
  // Input, keep-alives and signals are small writes: none waits behind an unacknowledged one.
  beast::error_code no_delay;
  // A failure here is ignored: the connection works without the option, only with more delay.
  beast::get_lowest_layer(c->ws).socket().set_option(asio::ip::tcp::no_delay(true), no_delay);
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto [tec] = co_await c->ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
    if (tec || attempt->timed_out) co_return fail(tec);
  }
  beast::websocket::response_type response;
  auto [hec] = co_await c->ws.async_handshake(response, url.host_header, url.target, kTuple);
  // After a timeout this branch is skipped, so that the limit is reported as the cause.
  if (hec == beast::websocket::error::upgrade_declined && !attempt->timed_out) {
    // Something answers at the address, but it is not the connection service (or it turns
    // WebSockets away): for the user the service cannot be reached.
    ORVANEL_WARN("orvanel_core::signaling", "signaling connect: {} (HTTP {})", hec.message(), response.result_int());
    co_return Outcome{std::nullopt, "the server refused the WebSocket upgrade (HTTP " +
                                        std::to_string(response.result_int()) + ")"};
  }
  if (hec || attempt->timed_out) co_return fail(hec);
  // The limits and the clock are set before start_tasks takes the connection over. `incoming` is
  // first used there too, so a failed attempt posts nothing to it.
  c->ws.read_message_max(kMessageLimit);
  c->write_limit = write_limit;
  c->clock = std::move(clock);
  co_return Outcome{detail::start_tasks(std::move(c), std::move(incoming)), {}};
}

// A strand of its own over the runtime's threads (not over the caller's strand, which would
// tie the connection's tasks to the caller).
asio::any_io_executor own_strand(const asio::any_io_executor& ex) {
  using IoEx = asio::io_context::executor_type;
  using PoolEx = asio::thread_pool::executor_type;
  // target() gives null unless the executor is of exactly that type, so each kind is tried in
  // turn. A strand is unwrapped first, because a strand made on top of it would still take turns
  // with the caller's work.
  if (auto* s = ex.target<asio::strand<IoEx>>()) return asio::make_strand(s->get_inner_executor());
  if (auto* e = ex.target<IoEx>()) return asio::make_strand(*e);
  if (auto* s = ex.target<asio::strand<PoolEx>>()) return asio::make_strand(s->get_inner_executor());
  if (auto* e = ex.target<PoolEx>()) return asio::make_strand(*e);
  // Any other executor is wrapped as it is.
  return asio::make_strand(ex);
}

// Checks the URL, starts the attempt on a strand of its own and waits for its outcome or the
// deadline. The same deadline also goes to the attempt, whose watch closes the socket; the wait
// here only decides when the caller gets an answer.
asio::awaitable<orvanel::Result<SignalingClient>> open(std::string text, async::Sender<Incoming> incoming,
                                                       std::optional<async::Instant> deadline,
                                                       std::chrono::milliseconds write_limit,
                                                       std::shared_ptr<const async::TimeSource> clock) {
  auto url = detail::parse_ws_url(text);
  if (!url) co_return orvanel::make_error("signaling connect failed", url.error());
  const auto strand = own_strand(co_await asio::this_coro::executor);
  // The attempt runs on its own and hands its outcome over a channel, so that the time limit
  // ends the wait whatever the attempt is stuck in.
  auto [done_tx, done_rx] = async::make_channel<Outcome>();
  // Called when the attempt's coroutine ends. An exception becomes an ordinary failed outcome, and
  // the send's result is ignored because the caller may have stopped waiting.
  auto deliver = [tx = std::move(done_tx)](std::exception_ptr e, Outcome outcome) {
    if (e) outcome = Outcome{std::nullopt, "unexpected failure"};
    (void)tx.send(std::move(outcome));
  };
  if (url->secure) {
    asio::co_spawn(strand, open_on_strand<TlsWs>(std::move(*url), std::move(incoming), deadline, write_limit, clock, strand),
                   std::move(deliver));
  } else {
    asio::co_spawn(strand, open_on_strand<PlainWs>(std::move(*url), std::move(incoming), deadline, write_limit, clock, strand),
                   std::move(deliver));
  }
  std::optional<Outcome> outcome;
  bool timed_out = false;
  while (!outcome && !timed_out) {
    co_await async::select(async::on(done_rx,
                                     [&](std::optional<Outcome> o) {
                                       // An empty item means the sender went away without
                                       // delivering an outcome.
                                       outcome = o ? std::move(*o) : Outcome{std::nullopt, "unexpected failure"};
                                     }),
                           async::at(*clock, deadline, [&] { timed_out = true; }));
  }
  if (!outcome) co_return orvanel::make_error("signaling connect failed", "timed out");
  // The label is added only in this function, so a cause such as "timed out" reaches the caller as
  // "signaling connect failed: timed out".
  if (!outcome->client) co_return orvanel::make_error("signaling connect failed", outcome->error);
  co_return std::move(*outcome->client);
}

}  // namespace

// Has no deadline, so no watch is armed and the attempt lasts as long as its steps do.
asio::awaitable<orvanel::Result<SignalingClient>> SignalingClient::connect(std::string url,
                                                                           async::Sender<Incoming> incoming) {
  auto result = co_await open(std::move(url), std::move(incoming), std::nullopt, kWriteLimit, async::steady_time());
  co_return result;
}

// `deadline` is a point in time on `clock`, not a duration, so it must be computed from that same
// clock. The clock and write_limit stay with the connection after it has opened.
asio::awaitable<orvanel::Result<SignalingClient>> SignalingClient::connect_until(std::string url,
                                                                                 async::Sender<Incoming> incoming,
                                                                                 async::Instant deadline,
                                                                                 std::chrono::milliseconds write_limit,
                                                                                 std::shared_ptr<const async::TimeSource> clock) {
  auto result = co_await open(std::move(url), std::move(incoming), deadline, write_limit, std::move(clock));
  co_return result;
}

}  // namespace orvanel_core::signaling
