// The signaling client against the real connection service (orvanel-server on a loopback
// port), with the service's test clients as the other computer.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "fixture.hpp"
#include "name_lookup.hpp"
#include "orvanel_core_test/signaling/silent_name_server.hpp"
#include "../engine/media_send.hpp"
#include "../engine/friendly_error.hpp"
#include "orvanel_core/async/test_clock.hpp"
#include "orvanel_core/signaling/signaling_client.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::signaling {
namespace {

// A call that never returned: the coroutine still runs on the pool and cannot be joined, so the
// test program ends here, saying why. The limit only catches a hang: a TLS connect under the
// sanitizers on a fully loaded machine has taken more than 20 s.
[[noreturn]] void hung(const char* what) {
  std::fprintf(stderr, "%s did not return within 60 s\n", what);
  std::fflush(nullptr);
  std::abort();
}

namespace msg = orvanel_protocol::messages;
namespace media = orvanel_protocol::media;
using namespace std::chrono_literals;
using CM = msg::ClientMessage;
using SM = msg::ServerMessage;
using orvanel_server_test::ServerProcess;
using orvanel_server_test::WsClient;

// Name lookups of this process go to a name server on 127.0.0.1 that never answers (each
// lookup gives up after 4 s).
const orvanel_core::testing::SilentNameServer silent_dns("127.0.0.1", 4);

// A registered test client of the service, standing for the other computer.
orvanel_server_test::Node join(std::uint16_t port, const std::string& name) {
  orvanel_server_test::Node n{WsClient::connect(port), {}, {}};
  if (!n.ws) return n;
  orvanel_server_test::send(*n.ws, CM{CM::Register{name, "linux", false, "install-" + name}});
  if (auto r = orvanel_server_test::expect<SM::Registered>(*n.ws)) n.id = r->id;
  return n;
}

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server = ServerProcess::start({}, &error);
    ASSERT_TRUE(server) << error;
    auto [tx, rx] = async::make_channel<Incoming>();
    incoming_tx = std::move(tx);
    incoming = std::move(rx);
  }
  void TearDown() override {
    pool.stop();
    pool.join();
  }

  orvanel::Result<SignalingClient> open(std::string url, std::optional<std::chrono::milliseconds> limit = {},
                                        std::chrono::milliseconds write_limit = kWriteLimit,
                                        std::shared_ptr<const async::TimeSource> clock = async::steady_time()) {
    auto op = [](std::string u, async::Sender<Incoming> tx, std::optional<std::chrono::milliseconds> l,
                 std::chrono::milliseconds w,
                 std::shared_ptr<const async::TimeSource> c) -> boost::asio::awaitable<std::optional<orvanel::Result<SignalingClient>>> {
      if (l) co_return co_await SignalingClient::connect_until(std::move(u), std::move(tx), c->now() + *l, w, c);
      co_return co_await SignalingClient::connect(std::move(u), std::move(tx));
    };
    auto f = boost::asio::co_spawn(pool, op(std::move(url), incoming_tx, limit, write_limit, std::move(clock)),
                                   boost::asio::use_future);
    if (f.wait_for(60s) != std::future_status::ready) hung("a connect");
    return std::move(*f.get());
  }

  // open() with its limit on a clock of the test's own, which stands still until the attempt
  // waits on the limit (and `also` holds, when given) and is then moved past it; `moved` tells
  // whether it was.
  orvanel::Result<SignalingClient> open_until_moved(std::string url, std::chrono::milliseconds limit, bool& moved,
                                                    std::function<bool()> also = nullptr) {
    auto clock = std::make_shared<async::TestClock>();
    const auto at = clock->now() + limit;
    std::atomic<bool> ended{false};
    moved = false;
    std::thread mover([&] {
      // Past 15 s of real time it moves anyway, so that a test that went wrong ends.
      const auto give_up = std::chrono::steady_clock::now() + 15s;
      while (!ended && !(clock->wait_armed(at, 5ms) && (!also || also())) && std::chrono::steady_clock::now() < give_up) {
      }
      if (ended) return;
      clock->advance(limit);
      moved = true;
    });
    auto result = open(std::move(url), limit, kWriteLimit, clock);
    ended = true;
    mover.join();
    return result;
  }

  std::optional<Incoming> next(std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (auto item = incoming.try_receive()) return item;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  template <class T>
  std::optional<T> next_of(std::chrono::milliseconds limit = 5s) {
    auto item = next(limit);
    if (!item) return std::nullopt;
    auto* v = std::get_if<T>(&item->value);
    EXPECT_TRUE(v) << "unexpected item of kind " << item->value.index();
    if (!v) return std::nullopt;
    return *v;
  }
  std::string registered_id(const SignalingClient& client, const std::string& name) {
    EXPECT_TRUE(client.send(CM::Register{name, "linux", false, ""}));
    auto m = next_of<Incoming::Message>();
    if (!m) return {};
    auto* r = std::get_if<SM::Registered>(&m->message.value);
    EXPECT_TRUE(r);
    return r ? r->id : std::string();
  }

  boost::asio::thread_pool pool{4};
  std::unique_ptr<ServerProcess> server;
  async::Sender<Incoming> incoming_tx;
  async::Receiver<Incoming> incoming;
};

TEST_F(Client, RegistersAndAsksPresenceThroughTheService) {
  auto client = open(server->url());
  ASSERT_TRUE(client) << client.error();
  const std::string id = registered_id(*client, "box");
  ASSERT_EQ(id.size(), 9u);
  ASSERT_TRUE(client->send(CM::QueryPresence{{id, "000000000"}}));
  auto m = next_of<Incoming::Message>();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, (SM{SM::Presence{{id}}}));
}

// A relay frame sent by the client reaches the peer byte for byte, and the peer's frame comes
// back as one Binary item.
TEST_F(Client, CarriesRelayFramesBothWays) {
  auto client = open(server->url());
  ASSERT_TRUE(client) << client.error();
  const std::string id = registered_id(*client, "viewer");
  auto host = join(server->port(), "host");
  ASSERT_TRUE(host.ws);
  ASSERT_TRUE(client->send(CM::Connect{host.id, std::nullopt}));
  auto asked = orvanel_server_test::expect<SM::Incoming>(*host.ws);
  ASSERT_TRUE(asked);
  ASSERT_TRUE(orvanel_server_test::send(*host.ws, CM{CM::Accept{asked->session_id}}));
  auto accepted = next_of<Incoming::Message>();
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(std::holds_alternative<SM::Accepted>(accepted->message.value));
  (void)orvanel_server_test::expect<SM::Accepted>(*host.ws);

  auto frame = media::pack_relay(media::KIND_INPUT, asked->session_id, std::string_view("{\"type\":\"clipboard_get\"}"));
  ASSERT_TRUE(frame);
  ASSERT_TRUE(client->send_binary(*frame));
  auto at_host = host->next(3s);
  ASSERT_TRUE(at_host);
  EXPECT_FALSE(at_host->text);
  EXPECT_EQ(at_host->data, std::string(frame->begin(), frame->end()));

  auto back = media::pack_relay(media::KIND_CLIPBOARD, asked->session_id, std::string_view(""));
  ASSERT_TRUE(host->send_binary(std::string(back->begin(), back->end())));
  auto bin = next_of<Incoming::Binary>();
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->bytes, *back);
}

TEST_F(Client, TheEndOfTheServiceGivesExactlyOneClosedAndLaterSendsFail) {
  auto client = open(server->url());
  ASSERT_TRUE(client) << client.error();
  registered_id(*client, "box");
  server->stop();
  auto closed = next_of<Incoming::Closed>();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->reason == "server closed" || closed->reason == "signaling disconnected" ||
              closed->reason.rfind("socket error: ", 0) == 0)
      << closed->reason;
  EXPECT_FALSE(next(500ms));
  // The writer ends at its first failed write; from then on every send is refused.
  orvanel::Status sent;
  for (int i = 0; i < 100 && sent; ++i) {
    sent = client->send(CM::QueryPresence{{"123456789"}});
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "signaling disconnected");
}

TEST_F(Client, DroppingTheClientTakesThisComputerOffline) {
  auto watcher = join(server->port(), "watcher");
  ASSERT_TRUE(watcher.ws);
  std::string id;
  {
    auto client = open(server->url());
    ASSERT_TRUE(client) << client.error();
    id = registered_id(*client, "box");
  }
  // The connection closes at once (no close frame of ours), and nothing more is posted.
  bool offline = false;
  for (int i = 0; i < 50 && !offline; ++i) {
    ASSERT_TRUE(orvanel_server_test::send(*watcher.ws, CM{CM::QueryPresence{{id}}}));
    auto p = orvanel_server_test::expect<SM::Presence>(*watcher.ws);
    ASSERT_TRUE(p);
    offline = p->online.empty();
    if (!offline) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(offline);
  EXPECT_FALSE(next(300ms));
}

TEST_F(Client, FailuresNameTheCauseBehindOneLabel) {
  const std::uint16_t port = server->port();
  server->stop();
  const std::string urls[] = {"ws://127.0.0.1:" + std::to_string(port) + "/ws", "http://127.0.0.1:1/ws", "",
                              "ws:///ws"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto client = open(url);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().rfind("signaling connect failed: ", 0), 0u) << client.error();
    EXPECT_EQ(engine::friendly_error(client.error()), engine::kCouldNotReach);
  }
  EXPECT_FALSE(next(100ms));  // a failed attempt posts nothing
}

// A listener that takes the TCP connection and never answers the WebSocket handshake.
TEST_F(Client, AHandshakeThatNeverComesEndsAtTheLimit) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket held(io);
  acceptor.async_accept(held, [](const boost::system::error_code&) {});
  std::thread runner([&] { io.run_for(30s); });
  bool moved = false;
  auto client = open_until_moved("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws", 10s, moved);
  io.stop();
  runner.join();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "signaling connect failed: timed out");
  EXPECT_TRUE(moved) << "the attempt ended before its limit";
}

// A stand-in for the connection service on a loopback port that misbehaves as scripted: it
// takes the WebSocket and never reads again, sends a close frame and keeps the TCP connection
// open without a word more, or answers the upgrade with HTTP 404.
class StandIn {
 public:
  enum class Script { StopReading, CloseFrameKeepOpen, Refuse404 };
  explicit StandIn(Script script) : thread_([this, script] { serve(script); }) {}
  ~StandIn() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes an accept still waiting
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }

 private:
  void serve(Script script) {
    namespace beast = boost::beast;
    boost::asio::ip::tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return;
    if (script == Script::Refuse404) {
      beast::flat_buffer buffer;
      beast::http::request<beast::http::string_body> request;
      beast::http::read(socket, buffer, request, ec);
      beast::http::response<beast::http::string_body> response{beast::http::status::not_found, 11};
      response.prepare_payload();
      beast::http::write(socket, response, ec);
    } else {
      beast::websocket::stream<boost::asio::ip::tcp::socket&> ws(socket);
      ws.accept(ec);
      if (script == Script::CloseFrameKeepOpen) {
        const unsigned char close_frame[] = {0x88, 0x02, 0x03, 0xe8};  // close, code 1000, unmasked
        boost::asio::write(socket, boost::asio::buffer(close_frame), ec);
      }
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return done_; });
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The stand-in never reads: the socket's buffers fill, one write waits past the write limit,
// and the connection ends (reported by the reader) instead of queueing for ever.
TEST_F(Client, AServiceThatStopsReadingIsLostAtTheWriteLimit) {
  StandIn service(StandIn::Script::StopReading);
  auto clock = std::make_shared<async::TestClock>();
  auto client = open(service.url(), 5s, 1s, clock);
  ASSERT_TRUE(client) << client.error();
  for (int i = 0; i < 200; ++i) (void)client->send_binary(std::vector<std::uint8_t>(256 * 1024, 0x5a));
  EXPECT_GT(client->queued_bytes(), 0u);
  // Time moves a second whenever a write has begun since the last move; the write that never
  // ends is the one whose second passes.
  std::optional<Incoming> item;
  for (const auto until = std::chrono::steady_clock::now() + 20s; !item && std::chrono::steady_clock::now() < until;) {
    if (clock->wait_armed(clock->now() + 1s, 5ms)) clock->advance(1s);
    item = incoming.try_receive();
  }
  ASSERT_TRUE(item) << "the stuck write was never noticed";
  auto* closed = std::get_if<Incoming::Closed>(&item->value);
  ASSERT_TRUE(closed) << "unexpected item of kind " << item->value.index();
  // Shutting the socket down ends the pending read as an error or as the end of the stream.
  EXPECT_TRUE(closed->reason.rfind("socket error: ", 0) == 0 || closed->reason == kDisconnected) << closed->reason;
  // The writer has ended with the socket: sends are refused from now on.
  orvanel::Status sent;
  for (int i = 0; i < 250 && sent; ++i) {
    sent = client->send(CM::QueryPresence{{"123456789"}});
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "signaling disconnected");
  EXPECT_FALSE(next(300ms));
}

// A host picture relayed to a service that has stopped reading: its ticket (which keeps the
// capture task from capturing) is released at once while the queue is short, and stays with
// the queued frame once 2 MB wait, so the queue never grows much past that.
TEST_F(Client, PicturesHoldTheCaptureWhileTwoMegabytesWait) {
  StandIn service(StandIn::Script::StopReading);
  auto opened = open(service.url(), 5s, 60s);
  ASSERT_TRUE(opened) << opened.error();
  engine::ServiceLink link;
  const auto& client = link.client.emplace(std::move(*opened));
  engine::LiveSession session;
  session.session_id = "s1";
  session.path.to_relay();
  const std::vector<std::uint8_t> picture(200 * 1024, 0x11);
  bool held = false;
  for (int i = 0; i < 400 && !held; ++i) {
    auto ticket = std::make_shared<const int>(i);
    std::weak_ptr<const void> watch = ticket;
    const std::size_t before = client.queued_bytes();
    auto sent = boost::asio::co_spawn(
        pool, engine::send_media(session, link, media::KIND_H264, picture, std::move(ticket)), boost::asio::use_future);
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    held = !watch.expired();
    // The writer only drains meanwhile: a held ticket means the queue was full before.
    if (held) {
      EXPECT_GE(before + picture.size() + 64, engine::kPictureQueueLimit);
    }
  }
  ASSERT_TRUE(held) << "the queue never filled";
  EXPECT_LT(client.queued_bytes(), engine::kPictureQueueLimit + 2 * picture.size());
}

// Threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits until every lookup, abandoned ones too, has returned.
bool lookups_drained(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (detail::lookups_in_flight() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  return detail::lookups_in_flight() == 0;
}

// The opening's limit holds while the name lookup hangs: the attempt gives up at the limit
// instead of when the lookup does.
TEST_F(Client, ANameLookupThatHangsEndsAtTheLimit) {
  if (!silent_dns.ready()) GTEST_SKIP() << "needs root for a private resolver";
  bool moved = false;
  auto client = open_until_moved("ws://orvanel-service.test:8080/ws", 10s, moved);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "signaling connect failed: timed out");
  EXPECT_TRUE(moved) << "the attempt ended before its limit";
}

// Attempt after attempt against the silent name server: each abandoned lookup keeps a thread
// until the resolver gives up, but no more than kMaxLookups of them; past that an attempt fails
// at once. An address needs no lookup and opens meanwhile; once the stuck lookups have
// returned, lookups start again.
TEST_F(Client, AbandonedLookupsAreBoundedAndAnAddressStillOpens) {
  if (!silent_dns.ready()) GTEST_SKIP() << "needs root for a private resolver";
  ASSERT_TRUE(lookups_drained(20s));
  const std::size_t threads_before = thread_count();
  const std::string name_url = "ws://orvanel-service.test:8080/ws";
  for (int i = 0; i < 2 * detail::kMaxLookups; ++i) {
    SCOPED_TRACE(i);
    // Time moves only once this attempt's lookup is under way.
    const int before = detail::lookups_in_flight();
    bool moved = false;
    auto client = open_until_moved(name_url, 10s, moved, [before] { return detail::lookups_in_flight() > before; });
    ASSERT_FALSE(client);
    EXPECT_EQ(engine::friendly_error(client.error()), engine::kCouldNotReach) << client.error();
    if (i < detail::kMaxLookups) {
      EXPECT_EQ(client.error(), "signaling connect failed: timed out");
      EXPECT_TRUE(moved) << "the attempt ended before its limit";
    } else {
      EXPECT_NE(client.error().find("earlier name lookups have not returned"), std::string::npos) << client.error();
    }
    EXPECT_LE(detail::lookups_in_flight(), detail::kMaxLookups);
  }
  EXPECT_LE(thread_count(), threads_before + detail::kMaxLookups);

  auto by_address = open(server->url(), 2s);
  EXPECT_TRUE(by_address) << by_address.error();

  ASSERT_TRUE(lookups_drained(20s)) << "abandoned lookups never returned";
  bool moved = false;
  auto again = open_until_moved(name_url, 10s, moved);
  ASSERT_FALSE(again);
  EXPECT_TRUE(moved);
  EXPECT_EQ(again.error(), "signaling connect failed: timed out");
}

// A close frame ends the connection at once, even though the stand-in keeps TCP open; the
// closing handshake that runs out later posts nothing more.
TEST_F(Client, ACloseFrameIsTheEndAtOnce) {
  StandIn service(StandIn::Script::CloseFrameKeepOpen);
  auto client = open(service.url());
  ASSERT_TRUE(client) << client.error();
  auto closed = next_of<Incoming::Closed>(2s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->reason, "server closed");
  EXPECT_FALSE(next(kCloseLimit + 2s));
}

// Something other than the service at the address turns the upgrade away: to the user that is
// an unreachable service, not a peer that declined.
TEST_F(Client, ARefusedUpgradeReadsAsAnUnreachableService) {
  StandIn service(StandIn::Script::Refuse404);
  auto client = open(service.url(), 5s);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().rfind("signaling connect failed: ", 0), 0u) << client.error();
  EXPECT_NE(client.error().find("404"), std::string::npos) << client.error();
  EXPECT_EQ(engine::friendly_error(client.error()), engine::kCouldNotReach);
}

}  // namespace
}  // namespace orvanel_core::signaling

namespace orvanel_core::signaling {
namespace {

// wss:// against the service with a certificate made for the test: refused while the
// certificate is not trusted, accepted (for the name and for the address) once it is.
TEST(SecureClient, VerifiesTheServiceCertificate) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl command not found";
  const std::string dir = orvanel_server_test::make_temp_dir();
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                          " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                          dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string error;
  auto server = ServerProcess::start({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"}, &error);
  ASSERT_TRUE(server) << error;
  const std::string port = std::to_string(server->port());

  boost::asio::thread_pool pool{2};
  auto [tx, rx] = async::make_channel<Incoming>();
  async::Sender<Incoming>& sender = tx;  // clang 14 lets no lambda capture a structured binding
  auto open = [&](std::string url) {
    auto op = [](std::string u, async::Sender<Incoming> t)
        -> boost::asio::awaitable<std::optional<orvanel::Result<SignalingClient>>> {
      co_return co_await SignalingClient::connect(std::move(u), std::move(t));
    };
    auto f = boost::asio::co_spawn(pool, op(std::move(url), sender), boost::asio::use_future);
    if (f.wait_for(60s) != std::future_status::ready) hung("a connect");
    return std::move(*f.get());
  };
  ::unsetenv("SSL_CERT_FILE");
  auto untrusted = open("wss://localhost:" + port + "/ws");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().rfind("signaling connect failed: ", 0), 0u) << untrusted.error();
  EXPECT_FALSE(open("ws://127.0.0.1:" + port + "/ws"));  // plain WebSocket to a TLS port

  ::setenv("SSL_CERT_FILE", (dir + "/cert.pem").c_str(), 1);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto client = open(std::string("wss://") + host + ":" + port + "/ws");
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(client->send(CM::Register{"tls", "linux", false, std::string("install-") + host}));
    std::optional<Incoming> item;
    for (int i = 0; i < 600 && !item; ++i) {
      item = rx.try_receive();
      if (!item) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(item);
    auto* m = std::get_if<Incoming::Message>(&item->value);
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::holds_alternative<SM::Registered>(m->message.value));
  }
  ::unsetenv("SSL_CERT_FILE");
  pool.stop();
  pool.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvanel_core::signaling
