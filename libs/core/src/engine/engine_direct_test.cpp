// A session whose peers meet directly: host and viewer engines in a private network namespace
// whose veth pair gives ICE an address, with the real connection service on its loopback.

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

}  // namespace
}  // namespace orvanel_core::engine::testing
