// A host's pictures relayed through a connection service that reads 100 KB/s: a stand-in
// service on loopback reads at that rate, and a producer sends one 20 KB picture every 66 ms
// as the host's capture task does, through the engine's send_media. "held" keeps the capture
// waiting while the picture's ticket is held (the engine's behaviour); "unbounded" lets go of
// every ticket at once (every tick produces a picture, whatever waits). The service's receive
// window is small (64 KB), so what waits is queued on the sending side. Prints, every 5 s, the
// bytes queued for the writer and the age of the newest picture the service has read.
//
//   slow_service_bench [seconds per mode, default 30]

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>

#include "engine/media_send.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvanel_core::signaling::Incoming;
using orvanel_core::signaling::SignalingClient;

constexpr std::size_t kReadRate = 100 * 1024;  // bytes a second
constexpr std::size_t kPicture = 20 * 1024;
constexpr auto kTick = 66ms;

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Accepts one WebSocket and reads it at kReadRate; remembers the send time carried by the
// newest picture read.
struct SlowService {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::atomic<std::int64_t> newest_sent_ns{0};
  std::atomic<bool> stop{false};
  std::thread thread{[this] { serve(); }};

  ~SlowService() {
    stop = true;
    thread.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws"; }

  void serve() {
    // A small receive window, as over a slow path: what waits is the sender's, not the kernel's.
    acceptor.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    beast::websocket::stream<asio::ip::tcp::socket&> ws(socket);
    ws.accept();
    ws.read_message_max(64 * 1024 * 1024);
    const auto start = Clock::now();
    std::size_t read = 0;
    beast::flat_buffer buffer;
    while (!stop) {
      buffer.consume(buffer.size());
      beast::error_code ec;
      ws.read(buffer, ec);
      if (ec) return;
      read += buffer.size();
      auto frame = orvanel_protocol::media::unpack_relay(
          {static_cast<const std::uint8_t*>(buffer.cdata().data()), buffer.size()});
      if (frame && frame->payload.size() >= 8) {
        std::int64_t sent = 0;
        std::memcpy(&sent, frame->payload.data(), 8);
        newest_sent_ns = sent;
      }
      const auto due = start + std::chrono::milliseconds(read * 1000 / kReadRate);
      std::this_thread::sleep_until(due);
    }
  }
};

void run(bool held, int seconds) {
  SlowService service;
  asio::thread_pool pool(4);
  auto [tx, rx] = orvanel_core::async::make_channel<Incoming>();
  auto open = [](std::string url, orvanel_core::async::Sender<Incoming> t)
      -> asio::awaitable<std::optional<orvanel::Result<SignalingClient>>> {
    co_return co_await SignalingClient::connect(std::move(url), std::move(t));
  };
  auto opened = asio::co_spawn(pool, open(service.url(), tx), asio::use_future).get();
  if (!opened || !*opened) {
    std::fprintf(stderr, "connect failed\n");
    std::exit(1);
  }
  orvanel_core::engine::ServiceLink link;
  const SignalingClient& client = link.client.emplace(std::move(**opened));
  orvanel_core::engine::LiveSession session;
  session.session_id = "bench";
  session.path.to_relay();

  std::printf("\n%s (capture waits while the ticket is held: %s)\n", held ? "held" : "unbounded", held ? "yes" : "no");
  std::printf("%8s %10s %14s %12s\n", "time s", "pictures", "queued KB", "newest age s");
  std::weak_ptr<const void> on_its_way;
  std::size_t pictures = 0;
  std::vector<std::uint8_t> picture(kPicture, 0x42);
  const auto start = Clock::now();
  auto next_tick = start;
  auto next_report = start + 5s;
  while (Clock::now() < start + std::chrono::seconds(seconds)) {
    std::this_thread::sleep_until(next_tick);
    next_tick += kTick;
    if (held && !on_its_way.expired()) continue;
    const std::int64_t sent = now_ns();
    std::memcpy(picture.data(), &sent, 8);
    auto ticket = std::make_shared<const int>(0);
    if (held) on_its_way = ticket;
    asio::co_spawn(pool,
                   orvanel_core::engine::send_media(session, link, orvanel_protocol::media::KIND_H264, picture,
                                                    held ? std::move(ticket) : nullptr),
                   asio::use_future)
        .get();
    ++pictures;
    if (Clock::now() >= next_report) {
      next_report += 5s;
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const std::int64_t newest = service.newest_sent_ns;
      const double age = newest ? static_cast<double>(now_ns() - newest) / 1e9 : -1.0;
      std::printf("%8.0f %10zu %14zu %12.1f\n", elapsed, pictures, client.queued_bytes() / 1024, age);
      std::fflush(stdout);
    }
  }
  service.stop = true;
  ::shutdown(service.acceptor.native_handle(), SHUT_RDWR);
  pool.stop();
  pool.join();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  run(false, seconds);
  run(true, seconds);
  return 0;
}
