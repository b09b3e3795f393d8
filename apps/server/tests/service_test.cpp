// The service as a program: flags, HTTP paths, TLS, keep-alive, the connection bound and
// shutdown on a signal.

#include "fixture.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvanel_server_test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

TEST(ServerFlags, HelpAndBadFlags) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* in_output;  // expected on stdout for status 0, on stderr otherwise
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "--data-dir"},
      {{"--port", "abc"}, 2, "--port"},
      {{"--port", "70000"}, 2, "--port"},
      {{"--port"}, 2, "missing value: --port"},
      {{"--bogus"}, 2, "unknown flag: --bogus"},
      {{"--tls-cert", "/nonexistent.pem"}, 2, "go together"},
      {{"--max-connections=0"}, 2, "--max-connections"},
      {{"--idle-timeout", "1"}, 2, "--idle-timeout"},
      {{"--help"}, 0, "--memory-budget"},
      {{"--memory-budget", "8"}, 2, "--memory-budget"},
      {{"--max-per-address=0"}, 2, "--max-per-address"},
      {{"--request-timeout", "0.05"}, 2, "--request-timeout"},
      {{"--request-timeout", "1.2345"}, 2, "--request-timeout"},
      {{"--stall-timeout", "x"}, 2, "--stall-timeout"},
      {{"--listen", "not-an-ip", "--port", "0"}, 1, "bad listen address"},
      {{"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key", "--port", "0"}, 1, "TLS certificate"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ExitResult r = run_to_exit(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.in_output), std::string::npos) << r.out << r.err;
  }
}

TEST(ServerFlags, DataDirectoryThatCannotBeCreatedIsAnError) {
  const std::string dir = make_temp_dir();
  const std::string file = dir + "/plain-file";
  { std::ofstream(file) << "x"; }
  ExitResult r = run_to_exit({"--data-dir", file + "/sub", "--port", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("data directory"), std::string::npos) << r.err;
  std::filesystem::remove_all(dir);
}

// One HTTP request on a fresh connection; the status code of the answer (0 on failure).
unsigned http_status(std::uint16_t port, const std::string& target) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.expires_after(std::chrono::seconds(5));
  stream.socket().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return 0;
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req, ec);
  if (ec) return 0;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res, ec);
  return ec ? 0 : res.result_int();
}

TEST_F(ServiceTest, OnlyTheWebSocketPathIsServed) {
  EXPECT_EQ(http_status(server_->port(), "/"), 404u);
  EXPECT_EQ(http_status(server_->port(), "/wsx"), 404u);
  EXPECT_EQ(http_status(server_->port(), "/ws"), 426u);
  std::string error;
  WsClient::Options other;
  other.path = "/other";
  EXPECT_FALSE(WsClient::connect(server_->port(), other, &error));
  EXPECT_NE(error.find("declined"), std::string::npos) << error;
  // A query string on the path is fine.
  WsClient::Options query;
  query.path = "/ws?v=1";
  EXPECT_TRUE(WsClient::connect(server_->port(), query, &error)) << error;
}

TEST_F(ServiceTest, PingsAreAnswered) {
  Node a = join();
  ASSERT_TRUE(a->send_ping());
  for (int i = 0; i < 100 && a->pongs() == 0; ++i) a->next(20ms);
  EXPECT_EQ(a->pongs(), 1);
}

TEST_F(ServiceTest, ClientsThatStopAnsweringPingsAreClosed) {
  start_server({"--idle-timeout", "2"});
  Node watcher = join();
  Node alive = join();
  // A client's pings are answered only while its calls run: this one goes silent after joining.
  Node mute = join();
  ASSERT_FALSE(mute.id.empty());
  const auto start = std::chrono::steady_clock::now();
  bool mute_gone = false;
  while (!mute_gone && std::chrono::steady_clock::now() - start < 8s) {
    alive->next(100ms);  // keeps reading, so its pings are answered
    send(*watcher.ws, CM{CM::QueryPresence{{mute.id}}});
    auto p = expect<SM::Presence>(*watcher.ws);
    ASSERT_TRUE(p);
    mute_gone = p->online.empty();
  }
  EXPECT_TRUE(mute_gone);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(mute->wait_closed(2s));
  // The clients that answered outlived the idle time.
  send(*watcher.ws, CM{CM::QueryPresence{{alive.id, watcher.id}}});
  auto p = expect<SM::Presence>(*watcher.ws);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->online, (std::vector<std::string>{alive.id, watcher.id}));
  EXPECT_NE(server_->log().find("no answer to pings"), std::string::npos) << server_->log();
}

TEST_F(ServiceTest, TheConnectionBoundRefusesTheExtraConnection) {
  start_server({"--max-connections", "3"});
  std::vector<Node> nodes;
  for (int i = 0; i < 3; ++i) nodes.push_back(join());
  for (const auto& n : nodes) ASSERT_FALSE(n.id.empty());
  std::string error;
  EXPECT_FALSE(WsClient::connect(server_->port(), WsClient::Options{}, &error));
  EXPECT_NE(server_->log().find("connection limit of 3 reached"), std::string::npos);
  // A place freed is a place available.
  nodes.pop_back();
  std::unique_ptr<WsClient> later;
  for (int i = 0; i < 100 && !later; ++i) {
    later = WsClient::connect(server_->port(), WsClient::Options{}, &error);
    if (!later) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(later) << error;
}

TEST_F(ServiceTest, StopsCleanlyOnASignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    start_server();
    Node host = join();
    Node viewer = join();
    ASSERT_FALSE(live_session(viewer, host).empty());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server_->stop(sig, 5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(host->wait_closed(2s));
    EXPECT_TRUE(viewer->wait_closed(2s));
  }
}

// The service goes, not the peers: none of them is told that the other side of its session left
// (which would end a session whose peers still reach each other directly). Sessions between
// the service's two threads, so that one side's close may finish while the other's is on its way.
TEST_F(ServiceTest, AStoppingServiceTellsNoPeerThatTheOtherLeft) {
  start_server({"--threads", "2"});
  constexpr int kPairs = 60;
  std::vector<Node> nodes;
  for (int i = 0; i < kPairs; ++i) {
    nodes.push_back(join());
    nodes.push_back(join());
    ASSERT_FALSE(live_session(nodes[nodes.size() - 1], nodes[nodes.size() - 2]).empty());
  }
  // Every client reads all along, as an engine does, so each close is answered at once.
  std::vector<std::vector<std::string>> heard(nodes.size());
  std::vector<char> closed(nodes.size(), 0);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    readers.emplace_back([&, i] {
      for (int frames = 0; frames < 100; ++frames) {
        auto f = nodes[i]->next(5s);
        if (!f) break;
        heard[i].push_back(f->data);
      }
      closed[i] = nodes[i]->wait_closed(2s);
    });
  }
  EXPECT_EQ(server_->stop(SIGTERM, 5s), 0);
  for (auto& r : readers) r.join();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    for (const auto& data : heard[i]) EXPECT_EQ(data.find("peer_left"), std::string::npos) << data;
    EXPECT_TRUE(closed[i]);
  }
}

// TLS with a self-signed certificate made for the test by the openssl command.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl command not found";
    dir_ = make_temp_dir();
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                            " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                            dir_ + "/key.pem -out " + dir_ + "/cert.pem >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string error;
    server_ = ServerProcess::start({"--tls-cert", dir_ + "/cert.pem", "--tls-key", dir_ + "/key.pem"}, &error);
    ASSERT_TRUE(server_) << error;
  }
  void TearDown() override {
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(TlsTest, ServesWssWithItsCertificate) {
  EXPECT_EQ(server_->url().rfind("wss://", 0), 0u) << server_->url();
  namespace ssl = boost::asio::ssl;
  ssl::context ctx(ssl::context::tls_client);
  ctx.load_verify_file(dir_ + "/cert.pem");
  ctx.set_verify_mode(ssl::verify_peer);
  ctx.set_verify_callback(ssl::host_name_verification("localhost"));
  WsClient::Options o;
  o.tls = &ctx;
  o.host = "localhost";
  std::string error;
  auto ws = WsClient::connect(server_->port(), o, &error);
  ASSERT_TRUE(ws) << error;
  send(*ws, CM{CM::Register{"tls-box", "Linux", false, "install-tls"}});
  EXPECT_TRUE(expect<SM::Registered>(*ws));

  // A client that does not trust the certificate cannot connect, nor can plain ws.
  ssl::context strict(ssl::context::tls_client);
  strict.set_verify_mode(ssl::verify_peer);
  o.tls = &strict;
  EXPECT_FALSE(WsClient::connect(server_->port(), o, &error));
  EXPECT_FALSE(WsClient::connect(server_->port(), WsClient::Options{}, &error));
}

}  // namespace
}  // namespace orvanel_server_test
