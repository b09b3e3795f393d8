// A viewer engine under Xvfb that views session after session at the highest quality, on the
// real connection service, from a new host engine each time over the direct path. Each round's
// host is a process of its own, and it ends the session itself, is killed (SIGKILL) or stopped
// (SIGSTOP, the viewer's user then ends the session). What the viewer holds after the last
// round is close to what it held after the first: a viewed session's pipeline, decoder,
// pictures and buffers go with it, and the memory they took goes back to the system.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_core_test/capture/screen_painter.hpp"
#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "orvanel_core_test/engine/session_rounds.hpp"
#include "fixture.hpp"
#include "server_process.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::messages::InputEvent;
using orvanel_server_test::ServerProcess;
using E = CoreEvent;
using Clock = std::chrono::steady_clock;

const bool isolated = isolate_network(true);

// One host: registers, reports "<pid> ready <id>", accepts the first request, and on SIGUSR1
// ends the session with Disconnect and reports "<pid> ended".
[[noreturn]] void run_host(int report, const std::vector<std::string>& words) {
  const std::string& url = words[0];
  on_sigusr1_disconnect();
  const auto say = [&](const std::string& what) { PeerStarter::say(report, what); };
  {
    TestEngine host(test_config(url));
    const std::string id = host.registered();
    if (id.empty()) {
      say("failed not registered");
      std::_Exit(1);
    }
    say("ready " + id);
    auto incoming = host.wait_for<E::Incoming>(nullptr, 60s);
    if (!incoming) {
      say("failed no request");
      std::_Exit(1);
    }
    host.send(EngineCommand::AcceptSession{incoming->session_id});
    disconnect_when_asked(host, report);
  }
  std::_Exit(0);
}

// The hosts' starter: a host process for each URL.
PeerStarter hosts(isolated, 1, run_host);

const char* name(End end) {
  switch (end) {
    case End::Normal: return "the host ends it";
    case End::Killed: return "killed host";
    case End::Stopped: return "stopped host";
  }
  return "";
}

// One session from a host process registered at `url`, ended as `end` says.
// Each host registers from an address of its own (see url_at): the service lets one network
// take only a few new addresses a minute.
void run_round(TestEngine& viewer, const std::string& url, End end) {
  hosts.start({url});
  const std::string ready = hosts.next_report(60s);
  const auto at = ready.find(" ready ");
  ASSERT_NE(at, std::string::npos) << "host: " << ready;
  const pid_t pid = static_cast<pid_t>(std::stol(ready));
  const std::string host_id = ready.substr(at + 7);
  viewer.forget();
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>(nullptr, 30s)) << "the session never started";
  ASSERT_TRUE(viewer.wait_status("Connected", 30s)) << "no direct session";
  viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::SetQuality{"high"}}});
  ASSERT_GE(twenty_pictures(viewer), 20) << "too few pictures";
  end_peer(hosts, pid, end, viewer);
  std::optional<E::SessionEnded> ended;
  for (const auto until = Clock::now() + 90s; !ended && Clock::now() < until; viewer.forget())
    ended = viewer.wait_for<E::SessionEnded>(nullptr, 1s);
  if (end == End::Stopped) ::kill(pid, SIGKILL);
  ASSERT_TRUE(ended) << "the viewer stayed in the session";
  viewer.forget();
}

TEST(ViewerMemory, SessionsInARowHoldLittleMoreThanTheFirst) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  ASSERT_TRUE(hosts.ok());
  ASSERT_TRUE(own_source_addresses());
  std::string error;
  auto server = ServerProcess::start({"--listen", "0.0.0.0"}, &error);
  ASSERT_TRUE(server) << error;
  // 24 blocks each round over the screen the hosts capture: every picture differs from the last.
  orvanel_test::ScreenPainter painter(24, 11);
  TestEngine viewer(test_config(url_at("127.0.0.1", server->port())));
  ASSERT_FALSE(viewer.registered().empty());
  ASSERT_TRUE(painter.ok()) << "no connection to the test's X server";
  const long long threads = status_field("Threads");

  const int rounds = session_rounds();
  long long after_first = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const End end = end_of_round(round);
    ASSERT_NO_FATAL_FAILURE(run_round(viewer, url_at("127.0.1." + std::to_string(round), server->port()), end));
    const long long rss = settled_rss_kib(threads);
    std::printf("round %d (%s): %lld KiB resident, %lld threads\n", round, name(end), rss, status_field("Threads"));
    std::fflush(stdout);
    if (round == 1) after_first = rss;
  }
  const long long growth = settled_rss_kib(threads) - after_first;
  std::printf("%d sessions: %.1f MiB more than after the first\n", rounds, static_cast<double>(growth) / 1024);
  // The goal (16 MiB over 50 sessions) and its figures are in the benchmarks' README.
  EXPECT_LT(growth, 16LL << 10) << "memory grows with each session";
}

}  // namespace
}  // namespace orvanel_core::engine::testing
