// The engine's limit on one message from the connection service (8 MiB, the service's own): a
// message at the limit is read; a bigger one, whole or in fragments, ends the connection
// before more than the limit is held, and the engine reports the loss and connects again.
//
// The allocation counter sees the whole process, so what the reader holds is measured in a
// window nothing else of the engine allocates in: after the engine's start-up work (the capture
// parts and the decoder it warms on its workers allocate whole pictures) and before it connects
// again.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_core/signaling/signaling_client.hpp"
#include "orvanel_protocol/id/device_id.hpp"
#include "orvanel_protocol/messages/client_message.hpp"
#include "orvanel_protocol/messages/server_message.hpp"
#include "orvanel_protocol_test/peak_allocations.hpp"

namespace orvanel_core::engine::testing {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
namespace alloc = orvanel_protocol::peak_allocations;
using tcp = asio::ip::tcp;
using CM = orvanel_protocol::messages::ClientMessage;
using SM = orvanel_protocol::messages::ServerMessage;
using E = CoreEvent;

constexpr std::size_t kLimit = signaling::kMessageLimit;
constexpr std::size_t kMiB = 1 << 20;
const std::string kOwn = "111111111";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A stand-in for the service that answers register and writes to the newest connection exactly
// the messages the test gives it, as they are given (a whole message, or one in fragments).
class LimitService {
 public:
  LimitService() {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    asio::co_spawn(ctx_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { ctx_.run(); });
  }
  ~LimitService() {
    ctx_.stop();
    thread_.join();
  }
  LimitService(const LimitService&) = delete;
  LimitService& operator=(const LimitService&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }

  // One message; true when it was written whole.
  bool send(bool binary, std::string data) {
    return run([this, binary, data = std::move(data)]() -> asio::awaitable<bool> {
      auto c = newest_.lock();
      if (!c) co_return false;
      c->ws.binary(binary);
      c->ws.auto_fragment(false);  // one frame, its whole length in its header
      auto [ec, n] = co_await c->ws.async_write(asio::buffer(data), kTuple);
      co_return !ec;
    });
  }
  // One binary message of `count` fragments, each `piece` (the same bytes each time); true
  // when it was written whole.
  bool send_fragments(std::string piece, std::size_t count) {
    return run([this, piece = std::move(piece), count]() -> asio::awaitable<bool> {
      auto c = newest_.lock();
      if (!c) co_return false;
      c->ws.binary(true);
      for (std::size_t i = 0; i < count; ++i) {
        auto [ec, n] = co_await c->ws.async_write_some(i + 1 == count, asio::buffer(piece), kTuple);
        if (ec) co_return false;
      }
      co_return true;
    });
  }

  // Waits until `n` connections have registered.
  bool registrations_reach(std::size_t n, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return registrations_ >= n; });
  }
  std::size_t registrations() {
    std::lock_guard lock(mu_);
    return registrations_;
  }

 private:
  struct Conn {
    explicit Conn(tcp::socket s) : ws(std::move(s)) {}
    websocket::stream<tcp::socket> ws;
  };

  template <class F>
  bool run(F f) {
    std::promise<bool> done;
    auto result = done.get_future();
    asio::co_spawn(ctx_, std::move(f), [&done](std::exception_ptr e, bool ok) { done.set_value(!e && ok); });
    return result.get();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(ctx_, serve(std::make_shared<Conn>(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Conn> c) {
    auto [ec] = co_await c->ws.async_accept(kTuple);
    if (ec) co_return;
    boost::beast::flat_buffer buffer;
    for (;;) {
      auto [rec, n] = co_await c->ws.async_read(buffer, kTuple);
      if (rec) co_return;
      const std::string text = boost::beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      auto message = CM::deserialize(text);
      if (!c->ws.got_text() || !message || !std::holds_alternative<CM::Register>(message->value)) continue;
      // The next message the test writes goes here, once the engine has read this answer.
      newest_ = c;
      const std::string reply =
          SM{SM::Registered{kOwn, orvanel_protocol::id::format_device_id(kOwn)}}.serialize();
      c->ws.text(true);
      auto [wec, wn] = co_await c->ws.async_write(asio::buffer(reply), kTuple);
      if (wec) co_return;
      std::lock_guard lock(mu_);
      ++registrations_;
      cv_.notify_all();
    }
  }

  asio::io_context ctx_;
  tcp::acceptor acceptor_{ctx_};
  std::thread thread_;
  std::weak_ptr<Conn> newest_;  // touched on the service's thread only

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t registrations_ = 0;
};

// Notes, without allocating, that the engine has logged the end of its start-up work.
class StartUpDone final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  bool wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done_.load()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()) == "start-up work done") done_.store(true);
  }
  void flush_() override {}

 private:
  std::atomic<bool> done_{false};
};

// Installs the sink for the life of the fixture (before the engine starts, after it ends).
struct SinkInstalled {
  explicit SinkInstalled(std::shared_ptr<spdlog::sinks::sink> sink) { log::set_sink(std::move(sink)); }
  ~SinkInstalled() { log::set_sink(nullptr); }
  SinkInstalled(const SinkInstalled&) = delete;
  SinkInstalled& operator=(const SinkInstalled&) = delete;
};

// An incoming message of exactly `size` bytes, padded by the caller's name.
std::string incoming_of_size(std::size_t size) {
  SM message{SM::Incoming{"s-big", "222222222", "222 222 222", "", false, std::nullopt}};
  const std::size_t bare = message.serialize().size();
  std::get<SM::Incoming>(message.value).hostname.assign(size - bare, 'h');
  return message.serialize();
}

class MessageLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.registrations_reach(1));
    ASSERT_FALSE(engine.registered().empty());
    ASSERT_TRUE(start_up->wait(60s)) << "the engine never finished its start-up work";
  }
  // The engine reports the lost connection; the most it held from `base` until then; it then
  // connects again and registers on the new connection.
  long long peak_until_reconnected(long long base) {
    EXPECT_TRUE(engine.wait_status("Reconnecting\u2026", 30s));
    const long long peak = alloc::peak_since(base);
    EXPECT_TRUE(service.registrations_reach(2, 30s));
    EXPECT_TRUE(engine.wait_for<E::Registered>(nullptr, 30s));
    return peak;
  }

  std::shared_ptr<StartUpDone> start_up = std::make_shared<StartUpDone>();
  SinkInstalled installed{start_up};
  LimitService service;
  TestEngine engine{test_config(service.url())};
};

TEST_F(MessageLimit, MessageAtTheLimitIsRead) {
  std::string text = incoming_of_size(kLimit);
  ASSERT_EQ(text.size(), kLimit);
  ASSERT_TRUE(service.send(false, std::move(text)));
  auto incoming = engine.wait_for<E::Incoming>(nullptr, 30s);
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->session_id, "s-big");
  // Read whole: the name that came is the cleaned cut of the 8 MiB one.
  EXPECT_EQ(incoming->hostname, std::string(63, 'h') + "\u2026");

  // A relay frame at the limit is read too, whole or in fragments: the connection stays.
  ASSERT_TRUE(service.send(true, std::string(kLimit, '\0')));
  ASSERT_TRUE(service.send_fragments(std::string(kMiB, '\0'), kLimit / kMiB));
  ASSERT_TRUE(service.send(false, SM{SM::Presence{{"after"}}}.serialize()));
  EXPECT_TRUE(engine.wait_for<E::Presence>([](const E::Presence& p) { return p.online == std::vector<std::string>{"after"}; }));
  EXPECT_EQ(service.registrations(), 1u);
  for (const auto& status : engine.statuses()) EXPECT_NE(status, "Reconnecting\u2026");
}

// One byte over the limit: the frame's header alone ends the connection, so the engine never
// holds its payload (the service's own copy was made before counting began).
TEST_F(MessageLimit, MessageOverTheLimitEndsTheConnectionUnread) {
  std::string frame(kLimit + 1, '\0');
  const long long base = alloc::start_peak();
  (void)service.send(true, std::move(frame));  // the engine may close before it is all written
  EXPECT_LT(peak_until_reconnected(base), static_cast<long long>(kMiB));
}

// A message in fragments of 1 MiB, 32 MiB in all: the engine holds no more than the limit
// before the connection ends (with the old room while its buffer grows to the limit: under
// twice the limit at any time).
TEST_F(MessageLimit, FragmentsOverTheLimitEndTheConnectionAtTheLimit) {
  std::string piece(kMiB, '\0');
  const long long base = alloc::start_peak();
  (void)service.send_fragments(std::move(piece), 32);
  EXPECT_LT(peak_until_reconnected(base), static_cast<long long>(2 * kLimit));
}

}  // namespace
}  // namespace orvanel_core::engine::testing
