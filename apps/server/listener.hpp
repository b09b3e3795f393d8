#pragma once
// Accepts TCP connections (optionally TLS), reads the HTTP upgrade request and hands each
// WebSocket at the path /ws to a WsConnection. Enforces the bounds on open connections, in all
// and from one source network (an IPv4 address or an IPv6 /64), before the handshake. Accepting
// runs on the first I/O thread; each connection goes to the next I/O thread in turn and stays
// there (see IoThreads).

#include "connection_places.hpp"
#include "hub.hpp"
#include "io_threads.hpp"
#include "limits.hpp"
#include "refusal_log.hpp"
#include "orvanel_protocol/result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orvanel_server {

class Listener {
 public:
  // Binds and listens; `tls` makes every connection wss.
  static orvanel::Result<std::unique_ptr<Listener>> open(IoThreads& io, const std::string& address,
                                                         std::uint16_t port, boost::asio::ssl::context* tls,
                                                         Hub& hub, const Limits& limits, RefusalLog& refusals);

  boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
  void start();
  // May be called from any thread.
  void stop();

 private:
  Listener(IoThreads& io, boost::asio::ssl::context* tls, Hub& hub, const Limits& limits, RefusalLog& refusals)
      : io_(io),
        acceptor_(io.first()),
        tls_(tls),
        hub_(hub),
        limits_(limits),
        refusals_(refusals),
        places_(limits.places()) {}
  void accept_next();
  void accept_waiting();
  // A place under the bounds for a new connection from the source network `remote`, or none
  // (refusal noted).
  std::shared_ptr<Places::Place> admit(const std::string& remote);
  void serve(boost::asio::ip::tcp::socket socket, std::shared_ptr<Places::Place> place, std::string remote);

  IoThreads& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ssl::context* tls_;
  Hub& hub_;
  const Limits& limits_;
  RefusalLog& refusals_;
  Places places_;
  bool stopped_ = false;
};

}  // namespace orvanel_server
