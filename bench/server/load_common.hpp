#pragma once
// Pieces shared by the load generator's phases and its attack mode: WebSocket clients on
// loopback, typed reading of the server's messages, the server's memory and CPU time.

#include "orvanel_protocol/messages/client_message.hpp"
#include "orvanel_protocol/messages/server_message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace orvanel_load {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace msg = orvanel_protocol::messages;
using CM = msg::ClientMessage;
using SM = msg::ServerMessage;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<beast::tcp_stream>;
inline constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

inline long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Room for every socket of both sides (the server inherits the limit): the soft limit goes up to
// the hard one, and past it to `want` where that is allowed (root).
inline void raise_file_limit(rlim_t want) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max < want) {
    rlimit more{want, want};
    if (setrlimit(RLIMIT_NOFILE, &more) == 0) return;
  }
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
}

// A loopback source address of its own for client number n: a real service's clients come from
// many machines, and the service bounds what one network address may do.
// (127.1.0.1 on, 250 to a third octet, 62,500 to a second.)
inline std::string source_address(int n) {
  return "127." + std::to_string(1 + n / 62500) + "." + std::to_string(n / 250 % 250) + "." +
         std::to_string(1 + n % 250);
}

// `connected`, when given, receives the time the TCP connection was made.
inline asio::awaitable<bool> open(Ws& ws, std::uint16_t port, const std::string& source,
                                  Clock::time_point* connected = nullptr) {
  auto& lowest = beast::get_lowest_layer(ws);
  lowest.expires_after(std::chrono::seconds(10));
  beast::error_code bec;
  lowest.socket().open(asio::ip::tcp::v4(), bec);
  if (!bec) lowest.socket().bind(asio::ip::tcp::endpoint(asio::ip::make_address(source, bec), 0), bec);
  if (bec) co_return false;
  auto [ec] = co_await lowest.async_connect({asio::ip::make_address("127.0.0.1"), port}, tuple);
  if (ec) co_return false;
  if (connected) *connected = Clock::now();
  beast::error_code nd;
  lowest.socket().set_option(asio::ip::tcp::no_delay(true), nd);
  auto [ec2] = co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", tuple);
  lowest.expires_never();
  ws.read_message_max(16 * 1024 * 1024);
  co_return !ec2;
}

// Takes the text as an lvalue: GCC 12 may destroy a temporary inside a co_await expression twice.
inline asio::awaitable<bool> write_text(Ws& ws, const std::string& text) {
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), tuple);
  co_return !ec;
}

// The next text message as a ServerMessage (binary frames before it are skipped).
inline asio::awaitable<std::optional<SM>> read_message(Ws& ws, beast::flat_buffer& buf) {
  for (;;) {
    buf.consume(buf.size());
    auto [ec, n] = co_await ws.async_read(buf, tuple);
    if (ec) co_return std::nullopt;
    if (!ws.got_text()) continue;
    auto m = SM::deserialize(beast::buffers_to_string(buf.data()));
    if (!m) co_return std::nullopt;
    co_return std::move(m).value();
  }
}


// Runs the attack mode (argv as given to the program); the exit status.
int run_attacks(int argc, char** argv);

}  // namespace orvanel_load
