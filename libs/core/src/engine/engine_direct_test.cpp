// A session whose peers meet directly: host and viewer engines in a private network namespace
// whose veth pair gives ICE an address, with the real connection service on its loopback.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "engine_test_support.hpp"
#include "server_process.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_server_test::ServerProcess;
using E = CoreEvent;

const bool isolated = isolate_network(true);

TEST(EngineDirect, ConnectedSessionShowsTheTrackAndNeverFallsBackToTheRelay) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  TestEngine host(test_config(server->url()));
  TestEngine viewer(test_config(server->url()));
  const std::string host_id = host.registered();
  viewer.registered();
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto incoming = host.wait_for<E::Incoming>();
  ASSERT_TRUE(incoming);
  host.send(EngineCommand::AcceptSession{incoming->session_id});
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>());
  ASSERT_TRUE(host.wait_for<E::SessionStarted>());

  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  ASSERT_TRUE(host.wait_status("Connected", 15s));
  auto frame = viewer.wait_for<E::Frame>([](const E::Frame& f) { return f.width == 1280 && f.height == 720; }, 15s);
  ASSERT_TRUE(frame);
  // Past the 8 s of the relay fallback the session is still direct.
  std::this_thread::sleep_for(9s);
  for (auto* engine : {&viewer, &host}) {
    for (const auto& text : engine->statuses()) EXPECT_NE(text, "Using a relayed connection");
  }
  viewer.skip_to_end();
  EXPECT_TRUE(viewer.wait_for<E::Frame>(nullptr, 5s));  // pictures keep coming

  host.send(EngineCommand::Disconnect{});
  auto ended = viewer.wait_for<E::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "The other computer disconnected.");
}

// How long the loop takes to serve a command that it answers by itself.
std::chrono::milliseconds command_round_trip(TestEngine& engine) {
  engine.skip_to_end();
  const auto sent = std::chrono::steady_clock::now();
  engine.send(EngineCommand::SetUnattended{true, std::nullopt});
  EXPECT_TRUE(engine.wait_for<E::Error>(
      [](const E::Error& e) { return e.message == "Set a password before enabling unattended access."; }, 30s));
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
}

// The service goes away and its port then takes connections that never get an answer, so every
// reconnect attempt runs to its 10 s limit: meanwhile the direct session goes on as before.
TEST(EngineDirect, ALiveSessionKeepsGoingWhileTheServiceIsUnreachable) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  TestEngine host(test_config(server->url()));
  TestEngine viewer(test_config(server->url()));
  const std::string host_id = host.registered();
  viewer.registered();
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto incoming = host.wait_for<E::Incoming>();
  ASSERT_TRUE(incoming);
  host.send(EngineCommand::AcceptSession{incoming->session_id});
  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  ASSERT_TRUE(host.wait_status("Connected", 15s));
  ASSERT_TRUE(viewer.wait_for<E::Frame>(nullptr, 15s));

  const std::uint16_t port = server->port();
  server->stop();
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), port});  // never accepts
  ASSERT_TRUE(host.wait_status("Reconnecting\u2026", 10s));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(command_round_trip(host).count(), 500);
    viewer.skip_to_end();
    EXPECT_TRUE(viewer.wait_for<E::Frame>(nullptr, 2s)) << "pictures stopped";
    std::this_thread::sleep_for(1s);
  }
  for (const auto& text : host.statuses()) EXPECT_NE(text, "Using a relayed connection");
}

}  // namespace
}  // namespace orvanel_core::engine::testing
