// A session whose direct path is silently lost: host and viewer engines in a private network
// namespace whose veth addresses give ICE its candidates, but every packet to them vanishes
// (scripts/netns-drop-direct.sh), as behind a firewall that drops the traffic. No check fails
// at once: the session goes through the service only when its relay deadline of 8 s runs out,
// or when ICE gives up on its unanswered checks (libnice does so after 7.5 s of retries),
// whichever comes first. The engines' deadlines run on clocks of the test's own, moved past
// the 8 s once the peers' checks have gone out.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "server_process.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_server_test::ServerProcess;
using E = CoreEvent;

const bool isolated = isolate_network(true);
const bool dropping = isolated && std::system("bash " ORVANEL_DROP_DIRECT_SCRIPT) == 0;

// Packets that left through orv0 so far: those the loopback turned away from the veth addresses
// (this namespace's own counters).
std::uint64_t dropped_packets() {
  std::ifstream in("/proc/self/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream name(line.substr(0, colon));
    std::string dev;
    name >> dev;
    if (dev != "orv0") continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) fields >> value;  // the 10th: packets sent
    return value;
  }
  return 0;
}

TEST(EngineFallback, SilentlyLostDirectPathFallsBackToTheRelayAfterAboutEightSeconds) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  ASSERT_TRUE(dropping) << ORVANEL_DROP_DIRECT_SCRIPT " could not make the veth addresses drop packets";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  auto host_clock = std::make_shared<async::TestClock>();
  auto viewer_clock = std::make_shared<async::TestClock>();
  const auto host_start = host_clock->now();
  const auto viewer_start = viewer_clock->now();
  TestEngine host(test_config(server->url(), host_clock));
  TestEngine viewer(test_config(server->url(), viewer_clock));
  const std::uint64_t dropped_before = dropped_packets();
  ASSERT_TRUE(request_and_accept(host, viewer));
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>(nullptr, 15s));
  ASSERT_TRUE(host.wait_for<E::SessionStarted>());

  // The peers try each other's veth addresses; their checks go nowhere.
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       dropped_packets() <= dropped_before + 10 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_GT(dropped_packets(), dropped_before + 10) << "the peers never tried the direct path";
  // Each side's relay deadline stands 8 s after its session began.
  ASSERT_TRUE(move_to(*viewer_clock, viewer_start + 8s)) << "the viewer has no 8 s relay deadline";
  ASSERT_TRUE(move_to(*host_clock, host_start + 8s)) << "the host has no 8 s relay deadline";

  ASSERT_TRUE(viewer.wait_status("Using a relayed connection", 30s));
  ASSERT_TRUE(host.wait_status("Using a relayed connection", 30s));
  for (auto* engine : {&viewer, &host}) {
    for (const auto& text : engine->statuses()) EXPECT_NE(text, "Connected");
  }

  // Pictures now come through the service.
  viewer.skip_to_end();
  auto frame = viewer.wait_for<E::Frame>([](const E::Frame& f) { return !f.data_b64.empty(); }, 20s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->mime, "image/jpeg");
  EXPECT_EQ(frame->width, 1280u);
  viewer.skip_to_end();
  EXPECT_TRUE(viewer.wait_for<E::Frame>(nullptr, 10s)) << "pictures stopped";

  viewer.send(EngineCommand::Disconnect{});
  auto ended = host.wait_for<E::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "The other computer disconnected.");
}

}  // namespace
}  // namespace orvanel_core::engine::testing
