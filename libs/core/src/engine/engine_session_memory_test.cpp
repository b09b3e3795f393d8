// A host engine under Xvfb that runs session after session at its highest quality, on the real
// connection service, with a real viewer engine over the direct path. Each round's viewer is a
// process of its own, and it ends the session itself, is killed (SIGKILL) or stopped (SIGSTOP,
// the host's user then ends the session). What the host holds after the last round is close to
// what it held after the first: a session's pipelines, encoders and buffers go with it, and the
// memory they took goes back to the system.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "orvanel_core_test/engine/session_rounds.hpp"
#include "fixture.hpp"
#include "server_process.hpp"
#include "test_scale.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::messages::InputEvent;
using orvanel_server_test::ServerProcess;
using E = CoreEvent;
using Clock = std::chrono::steady_clock;

const bool isolated = isolate_network(true);

// One viewer: connects to `host_id`, asks for High, reports "<pid> showing" once pictures come,
// and on SIGUSR1 ends the session with Disconnect and reports "<pid> ended".
[[noreturn]] void run_viewer(int report, const std::vector<std::string>& words) {
  const std::string& url = words[0];
  const std::string& host_id = words[1];
  on_sigusr1_disconnect();
  const auto say = [&](const std::string& what) { PeerStarter::say(report, what); };
  {
    TestEngine viewer(test_config(url));
    viewer.registered();
    viewer.send(EngineCommand::Connect{host_id, std::nullopt});
    if (!viewer.wait_for<E::SessionStarted>() || !viewer.wait_status("Connected", 15s)) {
      say("failed no direct session");
      std::_Exit(1);
    }
    viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::SetQuality{"high"}}});
    say(twenty_pictures(viewer) >= 20 ? "showing" : "failed too few pictures");
    disconnect_when_asked(viewer, report);
  }
  std::_Exit(0);
}

// The viewers' starter: a viewer process for each URL and host address.
PeerStarter viewers(isolated, 2, run_viewer);

const char* name(End end) {
  switch (end) {
    case End::Normal: return "normal end";
    case End::Killed: return "killed viewer";
    case End::Stopped: return "stopped viewer";
  }
  return "";
}

// One session with a viewer process at `url`, ended as `end` says.
// Each viewer comes from an address of its own (see url_at): the service allows one network
// only a few requests a minute to one computer.
void run_round(TestEngine& host, const std::string& host_id, const std::string& url, End end) {
  host.skip_to_end();
  viewers.start({url, host_id});
  auto incoming = host.wait_for<E::Incoming>(nullptr, 30s);
  ASSERT_TRUE(incoming) << "the request never reached the host";
  host.send(EngineCommand::AcceptSession{incoming->session_id});
  const std::string report = viewers.next_report(60s);
  ASSERT_NE(report.find(" showing"), std::string::npos) << "viewer: " << report;
  const pid_t pid = static_cast<pid_t>(std::stol(report));
  host.forget();
  end_peer(viewers, pid, end, host);
  ASSERT_TRUE(host.wait_for<E::SessionEnded>(nullptr, 90s)) << "the host stayed in the session";
  if (end == End::Stopped) ::kill(pid, SIGKILL);
  host.forget();
}

TEST(SessionMemory, SessionsInARowHoldLittleMoreThanTheFirst) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  ASSERT_TRUE(viewers.ok());
  ASSERT_TRUE(own_source_addresses());
  std::string error;
  auto server = ServerProcess::start({"--listen", "0.0.0.0"}, &error);
  ASSERT_TRUE(server) << error;
  TestEngine host(test_config(url_at("127.0.0.1", server->port())));
  const std::string host_id = host.registered();
  ASSERT_FALSE(host_id.empty());
  const long long threads = status_field("Threads");

  const int rounds = session_rounds();
  long long after_first = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const End end = end_of_round(round);
    ASSERT_NO_FATAL_FAILURE(run_round(host, host_id, url_at("127.0.1." + std::to_string(round), server->port()), end));
    const long long rss = settled_rss_kib(threads);
    std::printf("round %d (%s): %lld KiB resident, %lld threads\n", round, name(end), rss, status_field("Threads"));
    std::fflush(stdout);
    if (round == 1) after_first = rss;
  }
  const long long growth = settled_rss_kib(threads) - after_first;
  std::printf("%d sessions: %.1f MiB more than after the first\n", rounds, static_cast<double>(growth) / 1024);
  // The goal (16 MiB over 50 sessions) and its figures are in the benchmarks' README. Over these
  // nine sessions about 3 MiB stays; when the sessions' freed memory stays resident, over 30 MiB.
  // The sanitizers' allocator keeps freed memory its own way (about 22 MiB over the nine): its
  // build doubles the bound.
  EXPECT_LT(growth, orvanel_test::scaled_memory(16LL << 10)) << "memory grows with each session";
}

}  // namespace
}  // namespace orvanel_core::engine::testing
