// A host engine under Xvfb that runs session after session at its highest quality, on the real
// connection service, with a real viewer engine over the direct path: each round's viewer ends
// the session itself, or vanishes (its engine shut down with no word to the host). What the
// process holds after the last round is close to what it held after the first: a session's
// pipelines, encoders, decoders and buffers go with it, and their memory back to the system.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "engine_test_support.hpp"
#include "fixture.hpp"
#include "server_process.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_server_test::ServerProcess;
using orvanel_protocol::messages::InputEvent;
using E = CoreEvent;
using Clock = std::chrono::steady_clock;

const bool isolated = isolate_network(true);

// The service's WebSocket URL at `address`. Within 127.0.1.0/24 a connection also comes from
// the address it goes to (a local route of its own, with no preferred source), so each viewer
// can come from an address of its own.
std::string url_at(const std::string& address, std::uint16_t port) {
  return "ws://" + address + ":" + std::to_string(port) + "/ws";
}
bool own_source_addresses() { return std::system("ip route add local 127.0.1.0/24 dev lo table local") == 0; }

// A field of /proc/self/status in KiB ("VmRSS", "Threads"); -1 when missing.
long long status_field(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return -1;
}

// Waits (generously) until the threads a session started have ended, then the resident size.
// GStreamer's and GLib's pools may keep an idle thread or two for a while.
long long settled_rss_kib(long long threads_before) {
  for (const auto until = Clock::now() + 30s; Clock::now() < until && status_field("Threads") > threads_before + 2;)
    std::this_thread::sleep_for(20ms);
  return status_field("VmRSS");
}

// One session shown over the direct path at High, its pictures let go of as the window does.
void run_session(TestEngine& host, TestEngine& viewer, const std::string& host_id) {
  host.skip_to_end();
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto incoming = host.wait_for<E::Incoming>();
  ASSERT_TRUE(incoming) << "the request never reached the host";
  host.send(EngineCommand::AcceptSession{incoming->session_id});
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>());
  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::SetQuality{"high"}}});
  int pictures = 0;
  for (const auto until = Clock::now() + 30s; pictures < 20 && Clock::now() < until;) {
    if (viewer.wait_for<E::Frame>(nullptr, 1s)) ++pictures;
    viewer.forget();
  }
  ASSERT_GE(pictures, 20) << "the session showed too few pictures";
}

TEST(SessionMemory, TwentySessionsInARowHoldLittleMoreThanTheFirst) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  ASSERT_TRUE(own_source_addresses());
  std::string error;
  // Each round's viewer comes from an address of its own: the service allows one network only a
  // few requests a minute to one computer.
  auto server = ServerProcess::start({"--listen", "0.0.0.0"}, &error);
  ASSERT_TRUE(server) << error;
  TestEngine host(test_config(url_at("127.0.0.1", server->port())));
  const std::string host_id = host.registered();
  ASSERT_FALSE(host_id.empty());
  const long long threads = status_field("Threads");

  constexpr int kRounds = 20;
  long long after_first = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool vanishes = round % 2 == 0;
    {
      TestEngine viewer(test_config(url_at("127.0.1." + std::to_string(round), server->port())));
      ASSERT_FALSE(viewer.registered().empty());
      ASSERT_NO_FATAL_FAILURE(run_session(host, viewer, host_id));
      if (!vanishes) {
        viewer.send(EngineCommand::Disconnect{});
        ASSERT_TRUE(viewer.wait_for<E::SessionEnded>(nullptr, 5s));
      }
    }  // the viewer's engine ends here: a vanished viewer says nothing first
    ASSERT_TRUE(host.wait_for<E::SessionEnded>(nullptr, 30s)) << "the host stayed in the session";
    host.forget();
    const long long rss = settled_rss_kib(threads);
    std::printf("round %d (%s): %lld KiB resident, %lld threads\n", round, vanishes ? "vanished viewer" : "normal end",
                rss, status_field("Threads"));
    std::fflush(stdout);
    if (round == 1) after_first = rss;
  }
  const long long growth = settled_rss_kib(threads) - after_first;
  std::printf("%d sessions: %.1f MiB more than after the first\n", kRounds, static_cast<double>(growth) / 1024);
  // The goal (16 MiB over 50 sessions) and its figures are in the benchmarks' README; this bound
  // is generous, yet far below what a session's pipelines and encoders take when they stay.
  EXPECT_LT(growth, 32LL << 10) << "memory grows with each session";
}

}  // namespace
}  // namespace orvanel_core::engine::testing
