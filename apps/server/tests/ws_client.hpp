#pragma once
// A WebSocket client for the tests, over plain TCP or TLS, on its own io_context that runs only
// inside its calls. One read is always outstanding, so received messages queue up in order and
// pings are answered while a call runs (a client left alone answers nothing).

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace orvanel_server_test {

struct Frame {
  bool text = false;
  std::string data;
};

class WsClient {
 public:
  struct Options {
    boost::asio::ssl::context* tls = nullptr;  // wss when set
    std::string host = "127.0.0.1";            // also the TLS server name
    std::string path = "/ws";
    std::string source;                        // loopback address to connect from; empty: any
    std::string server = "127.0.0.1";          // address the service listens on (IPv4 or IPv6)
  };

  // Connects within 5 s; null with the reason in `error` on failure.
  static std::unique_ptr<WsClient> connect(std::uint16_t port, const Options& options, std::string* error = nullptr);
  static std::unique_ptr<WsClient> connect(std::uint16_t port) { return connect(port, Options{}); }
  virtual ~WsClient() = default;

  // How long one send may wait for the service to take it (5 s unless set).
  virtual void set_write_limit(std::chrono::milliseconds limit) = 0;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& bytes) = 0;
  virtual bool send_ping() = 0;
  // One piece of a binary message; the message ends with the piece whose `fin` is set.
  virtual bool send_fragment(const std::string& bytes, bool fin) = 0;

  // The next received message, waiting up to `timeout` (0: only what has arrived already);
  // none when nothing came or the connection has ended.
  virtual std::optional<Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(3)) = 0;
  // True once the connection has ended (close frame, error or end of stream); waits up to
  // `timeout` for that, discarding messages meanwhile.
  virtual bool wait_closed(std::chrono::milliseconds timeout) = 0;
  virtual int pongs() const = 0;
  // Drops the TCP connection without a close frame.
  virtual void drop() = 0;
};

}  // namespace orvanel_server_test
