/*
 * Runs a blocking WebSocket client over plain TCP or TLS on the caller's thread. The connect step
 * finishes the TCP, TLS and upgrade handshakes first, then starts a chain of reads that fills a
 * queue of frames. Handlers run only while a method is pumping the client's own event loop, so
 * frames that arrive during a send are queued for later, and a client on which nothing is called
 * reads nothing.
 */
#include "ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <functional>
#include <thread>

namespace orvanel_server_test {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

template <class NextLayer>
class Client : public WsClient {
 public:
  // For TLS, the extra argument is the SSL context handed on to the stream; for plain TCP there is
  // none.
  template <class... A>
  explicit Client(std::unique_ptr<boost::asio::io_context> io, A&... a) : io_holder_(std::move(io)), ws_(io_, a...) {}

  // The pending read's handler captures this, so it has to run while the members still exist:
  // closing the socket aborts the read and poll() delivers that. A stopped context would run
  // nothing without the restart.
  ~Client() override {
    drop();
    io_.restart();
    io_.poll();
  }

  websocket::stream<NextLayer>& stream() { return ws_; }
  boost::asio::io_context& io() { return io_; }

  // Call once, after the handshakes. Pongs are counted only while a read is in progress, and a
  // message above 64 MiB fails the read, which marks the client closed.
  void begin() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs_;
    });
    ws_.read_message_max(64 * 1024 * 1024);
    read_next();
  }

  void set_write_limit(std::chrono::milliseconds limit) override { write_limit_ = limit; }
  bool send_text(const std::string& text) override { return write(true, text); }
  bool send_binary(const std::string& bytes) override { return write(false, bytes); }

  // Sends one frame of a binary message; the message stays open until a call with fin set.
  bool send_fragment(const std::string& bytes, bool fin) override {
    bool done = false;
    beast::error_code result;
    ws_.binary(true);
    ws_.async_write_some(fin, boost::asio::buffer(bytes), [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    return finish(done, result, write_limit_);
  }

  // True means the ping was written, not that a pong came back. Its limit is fixed at 5 s,
  // whatever the write limit is.
  bool send_ping() override {
    bool done = false;
    beast::error_code result;
    ws_.async_ping({}, [&](beast::error_code ec) {
      result = ec;
      done = true;
    });
    return finish(done, result, std::chrono::seconds(5));
  }

  // Frames queued before a close are still handed out; after them, a closed client gives nullopt
  // without waiting out the timeout.
  std::optional<Frame> next(std::chrono::milliseconds timeout) override {
    run_until([&] { return !inbox_.empty() || closed_; }, timeout);
    if (inbox_.empty()) return std::nullopt;
    Frame f = std::move(inbox_.front());
    inbox_.pop_front();
    return f;
  }

  bool wait_closed(std::chrono::milliseconds timeout) override {
    run_until(
        [&] {
          // Unread frames are thrown away here, so take any that matter before waiting.
          inbox_.clear();
          return closed_;
        },
        timeout);
    return closed_;
  }

  int pongs() const override { return pongs_; }

  // Closes TCP with no WebSocket close frame. closed_ turns true only when a later call runs the
  // aborted read's handler.
  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Waits for a write begun on this stack. One past its limit is closed and still waited for: the
  // write holds `done`, `result` and its data until its handler has run.
  bool finish(bool& done, const beast::error_code& result, std::chrono::milliseconds limit) {
    run_until([&] { return done; }, limit);
    if (done) return !result;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    run_until([&] { return done; }, std::chrono::milliseconds(60'000));
    return false;
  }

  // Keeps exactly one read outstanding. The buffer must be emptied before the next read, which
  // would otherwise append to the old message; an error ends the chain.
  void read_next() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        closed_ = true;
        return;
      }
      inbox_.push_back(Frame{ws_.got_text(), beast::buffers_to_string(buffer_.data())});
      buffer_.consume(buffer_.size());
      read_next();
    });
  }

  bool write(bool text, const std::string& data) {
    bool done = false;
    beast::error_code result;
    ws_.text(text);
    ws_.async_write(boost::asio::buffer(data), [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    return finish(done, result, write_limit_);
  }

  // Runs one handler at a time and tests the condition after each. A zero timeout polls once
  // without testing it, so a write limit of 0 closes the connection unless the write completes in
  // that poll.
  void run_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {  // what has arrived already
      if (io_.stopped()) io_.restart();
      io_.poll();
      return;
    }
    const auto deadline = Clock::now() + timeout;
    while (!ready()) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      if (io_.stopped()) io_.restart();
      if (io_.run_one_for(deadline - now) == 0 && io_.stopped() && !ready()) {
        // Nothing left to run: wait out the time in small steps (a paused client).
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  // Declaration order matters: the context is built before the reference and the stream that use
  // it, and destroyed after them.
  std::unique_ptr<boost::asio::io_context> io_holder_;
  boost::asio::io_context& io_ = *io_holder_;
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
  std::deque<Frame> inbox_;
  bool closed_ = false;
  int pongs_ = 0;
  std::chrono::milliseconds write_limit_ = std::chrono::seconds(5);
};

template <class Ws>
bool handshake(boost::asio::io_context& io, Ws& ws, const std::string& host, const std::string& server,
               std::uint16_t port, const std::string& path, const std::string& source, bool tls,
               std::string* error) {
  bool done = false;
  beast::error_code result;
  auto& lowest = beast::get_lowest_layer(ws);
  // One 5 s deadline spans the connect, TLS and upgrade steps together.
  lowest.expires_after(std::chrono::seconds(5));
  beast::error_code aec;
  // Takes a numeric address only; no name is looked up.
  const auto server_ip = boost::asio::ip::make_address(server, aec);
  if (aec) {
    if (error) *error = "bad server address " + server;
    return false;
  }
  const tcp::endpoint ep(server_ip, port);
  // Binding needs an open socket of the source's address family; port 0 lets the system pick one.
  // Each step is skipped once an earlier one has failed.
  if (!source.empty()) {
    beast::error_code bec;
    const auto from = boost::asio::ip::make_address(source, bec);
    if (!bec) lowest.socket().open(from.is_v6() ? tcp::v6() : tcp::v4(), bec);
    if (!bec) lowest.socket().bind(tcp::endpoint(from, 0), bec);
    if (bec) {
      if (error) *error = "bind " + source + ": " + bec.message();
      return false;
    }
  }
  lowest.async_connect(ep, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      done = true;
      return;
    }
    auto do_ws = [&] {
      ws.async_handshake(host + ":" + std::to_string(port), path, [&](beast::error_code ec3) {
        result = ec3;
        done = true;
      });
    };
    // The plain stream has no TLS handle, so this branch must not be compiled for it.
    if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
      if (tls) {
        // SSL_set_tlsext_host_name, without the macro's C cast.
        SSL_ctrl(ws.next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
        // do_ws is local to the connect handler, which returns before TLS completes, hence the
        // copy.
        ws.next_layer().async_handshake(boost::asio::ssl::stream_base::client, [&, do_ws](beast::error_code ec2) {
          if (ec2) {
            result = ec2;
            done = true;
            return;
          }
          do_ws();
        });
        return;
      }
    }
    do_ws();
  });
  while (!done && io.run_one() > 0) {
  }
  // Without this the handshake deadline would also cut off later reads and writes.
  lowest.expires_never();
  if (!done || result) {
    if (error) *error = result ? result.message() : "handshake did not finish";
    return false;
  }
  return true;
}

}  // namespace

// Returns null on failure, with the cause in error when one is given. The context lives on the
// heap, so its address holds while ownership moves into the client.
std::unique_ptr<WsClient> WsClient::connect(std::uint16_t port, const Options& options, std::string* error) {
  auto io = std::make_unique<boost::asio::io_context>(1);
  if (options.tls) {
    auto c = std::make_unique<Client<beast::ssl_stream<beast::tcp_stream>>>(std::move(io), *options.tls);
    if (!handshake(c->io(), c->stream(), options.host, options.server, port, options.path, options.source, true,
                   error)) return nullptr;
    c->begin();
    return c;
  }
  auto c = std::make_unique<Client<beast::tcp_stream>>(std::move(io));
  if (!handshake(c->io(), c->stream(), options.host, options.server, port, options.path, options.source, false,
                 error)) return nullptr;
  c->begin();
  return c;
}

}  // namespace orvanel_server_test
