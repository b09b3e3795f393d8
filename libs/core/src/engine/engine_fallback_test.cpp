// A session whose direct path is silently lost: host and viewer engines in a private network
// namespace whose veth addresses give ICE its candidates, but every packet to them vanishes
// (scripts/netns-drop-direct.sh), as behind a firewall that drops the traffic. No check fails
// at once: the session goes through the service only when its relay deadline of 8 s runs out,
// or when ICE gives up on its unanswered checks (libnice does so after 7.5 s of retries),
// whichever comes first.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine_test_support.hpp"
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
  TestEngine host(test_config(server->url()));
  TestEngine viewer(test_config(server->url()));
  ASSERT_TRUE(request_and_accept(host, viewer));
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>(nullptr, 15s));
  // The viewer's session is set up when it reports it; its relay deadline runs from there.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.wait_for<E::SessionStarted>());
  const std::uint64_t dropped_before = dropped_packets();

  ASSERT_TRUE(viewer.wait_status("Using a relayed connection", 30s));
  const auto fell_back = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(host.wait_status("Using a relayed connection", 30s));
  const double seconds = std::chrono::duration<double>(fell_back).count();
  std::fprintf(stderr, "the viewer fell back to the relay %.1f s after its session started\n", seconds);
  // Nothing failed at once, as refused packets make it (within about 1.5 s): the viewer waited
  // about 8 s. The lower bound leaves room for a loaded machine, where the test may see the
  // start late.
  EXPECT_GE(seconds, 6.0);
  EXPECT_LE(seconds, 20.0);
  for (auto* engine : {&viewer, &host}) {
    for (const auto& text : engine->statuses()) EXPECT_NE(text, "Connected");
  }
  // The peers did try each other's veth addresses; their checks went nowhere.
  EXPECT_GT(dropped_packets(), dropped_before + 10);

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
