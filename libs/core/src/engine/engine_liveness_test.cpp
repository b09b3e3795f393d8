// A peer that falls silent, with host and viewer engines in a private network namespace (a veth
// pair gives ICE an address) and the real connection service on it. The viewer reaches the
// service through its own veth address, so dropping the packets to that address silences it
// on every path at once, as a lost network or a stopped laptop does; dropping those to the
// host's address takes only the direct path away. The engines' time is the test's.

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "orvanel_core_test/engine/engine_network.hpp"
#include "orvanel_core_test/engine/service_links.hpp"

namespace orvanel_core::engine::testing {
namespace {


const bool isolated = isolate_network(true);
constexpr const char* kLost = "The connection to the other computer was lost.";
constexpr const char* kRelayed = "Using a relayed connection";
constexpr const char* kReach = "Could not reach the connection service. Check your internet and try again.";
constexpr auto kTick = 2s;  // the engines' keep-alive period

// The addresses whose packets vanish now, as /proc/net/tcp writes them (127.0.0.3: "0300007F").
std::vector<std::string>& cut_addresses() {
  static std::vector<std::string> cut;
  return cut;
}

// Packets to one veth address vanish: the loopback (which carries traffic between addresses of
// one namespace) sends them out of orv0, where orv1 discards them as another host's frames.
bool drop_to(const char* address) {
  cut_addresses().push_back(proc_net_address(address));
  // Ahead of drop_direct's rules (a lower number is looked at first), which let a service
  // connection through.
  const std::string add = std::string("tc filter add dev lo ingress prio 1 protocol ip u32 match ip dst ") + address +
                          "/32 action mirred egress redirect dev orv0";
  return std::system("tc qdisc show dev lo | grep -q clsact || tc qdisc add dev lo clsact") == 0 &&
         std::system(add.c_str()) == 0;
}
// The service's port, for drop_direct to leave its connections alone.
std::uint16_t& service_port() {
  static std::uint16_t port = 0;
  return port;
}

// Packets to the host's address, and UDP and TCP to the viewer's but for the viewer's service
// connection: no direct path either way, while that connection goes on. (ICE also tries TCP,
// and the host's side of such a pair may take the viewer's own address as its source.)
bool drop_direct() {
  const std::string tcp_to_viewer = "tc filter add dev lo ingress prio %d protocol ip u32 match ip dst 127.0.0.3/32 "
                                    "match ip protocol 6 0xff ";
  const auto rule = [&](int prio, const std::string& match, const char* action) {
    char line[512];
    std::snprintf(line, sizeof line, (tcp_to_viewer + match + action).c_str(), prio);
    return std::system(line) == 0;
  };
  const std::string port = std::to_string(service_port());
  return drop_to("127.0.0.2") &&
         std::system("tc filter add dev lo ingress prio 1 protocol ip u32 match ip dst 127.0.0.3/32 match ip protocol 17 0xff "
                     "action mirred egress redirect dev orv0") == 0 &&
         rule(100, "match ip dport " + port + " 0xffff ", "flowid 1:1") &&  // a match ends the look: it passes
         rule(101, "match ip sport " + port + " 0xffff ", "flowid 1:1") &&
         rule(102, "", "action mirred egress redirect dev orv0");
}
bool restore_network() {
  cut_addresses().clear();
  return std::system("tc qdisc del dev lo clsact") == 0;
}

// Whether a status `text` or a session end came since event `from`.
bool saw_status_since(TestEngine& engine, std::size_t from, const std::string& text) {
  const auto& events = engine.seen();
  for (std::size_t i = from; i < events.size(); ++i)
    if (auto* st = std::get_if<E::Status>(&events[i].value); st && st->text == text) return true;
  return false;
}
bool wait_status_since(TestEngine& engine, std::size_t from, const std::string& text, std::chrono::milliseconds limit) {
  for (const auto until = Clock::now() + limit; !saw_status_since(engine, from, text);) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}
std::size_t ends_since(TestEngine& engine, std::size_t from) {
  std::size_t n = 0;
  const auto& events = engine.seen();
  for (std::size_t i = from; i < events.size(); ++i) n += std::holds_alternative<E::SessionEnded>(events[i].value);
  return n;
}

// What each side sent through the service has reached the other's engine: a step of the clocks
// takes less time than a frame takes through the service.
bool service_links_drained() { return testing::service_links_drained(cut_addresses()); }

// The one wait at now + 2 s (the next keep-alive) passes.
bool step(async::TestClock& clock) { return move_to(clock, clock.now() + kTick); }

// Whether the last session `engine` started has ended.
bool session_over(TestEngine& engine) {
  const auto& events = engine.seen();
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (std::holds_alternative<E::SessionEnded>(it->value)) return true;
    if (std::holds_alternative<E::SessionStarted>(it->value)) return false;
  }
  return true;
}

class Liveness : public EngineNetwork {
 protected:
  Liveness() { start_service_first = false; }  // each test starts it with flags of its own
  void SetUp() override {
    EngineNetwork::SetUp();
    if (IsSkipped()) return;
    // No IPv6 link-local path between the veth ends beside the addresses the filters name.
    ASSERT_EQ(std::system("sysctl -qw net.ipv6.conf.orv0.disable_ipv6=1 net.ipv6.conf.orv1.disable_ipv6=1"), 0);
  }
  void TearDown() override { (void)std::system("tc qdisc del dev lo clsact 2>/dev/null"); }

  void start(std::vector<std::string> server_args = {}) {
    server_args.insert(server_args.end(), {"--listen", "0.0.0.0"});
    ASSERT_NO_FATAL_FAILURE(start_service(std::move(server_args)));
    service_port() = server->port();
    host = join(host_clock, url_at("127.0.0.1"));
    viewer = join(viewer_clock, url_at("127.0.0.3"));
    ASSERT_FALSE(HasFailure()) << "an engine did not register";
  }

  // The service's URL with another of its addresses.
  std::string url_at(const char* address) const {
    std::string url = server->url();
    const auto from = url.find("://") + 3;
    return url.replace(from, url.rfind(':') - from, address);
  }

  // The viewer asks, the host accepts; both show the session started and the first picture.
  // (Generous limits: after a silence, TCP's retransmissions of the service connection may
  // have backed off to over ten seconds.)
  void start_session() {
    host->skip_to_end();
    viewer->skip_to_end();
    viewer->send(EngineCommand::Connect{last_id(*host), std::nullopt});
    auto incoming = host->wait_for<E::Incoming>(nullptr, 45s);
    ASSERT_TRUE(incoming) << "the request never reached the host";
    host->send(EngineCommand::AcceptSession{incoming->session_id});
    ASSERT_TRUE(viewer->wait_for<E::SessionStarted>(nullptr, 45s));
    ASSERT_TRUE(host->wait_for<E::SessionStarted>(nullptr, 45s));
  }
  void start_direct_session() {
    ASSERT_NO_FATAL_FAILURE(start_session());
    ASSERT_TRUE(viewer->wait_status("Connected", 15s));
    ASSERT_TRUE(host->wait_status("Connected", 15s));
    ASSERT_TRUE(viewer->wait_for<E::Frame>(nullptr, 15s));
  }

  // Both clocks on by one keep-alive period, the viewer's first, each loop answering a command
  // after it and what it sent through the service then reaching the other side (so it arrives
  // before the other side's next step, not several steps later: the silence is judged first);
  // then the host's pictures are awaited on the viewer when `alive`.
  // A side whose session has already ended (a step before the other side's, when the last
  // packets before a silence reached it a step later) has no keep-alive to pass: its time just
  // goes on.
  void step_both(bool alive) {
    ASSERT_NO_FATAL_FAILURE(step_side(*viewer, *viewer_clock));
    ASSERT_NO_FATAL_FAILURE(step_side(*host, *host_clock));
    if (alive) {
      viewer->skip_to_end();
      ASSERT_TRUE(viewer->wait_for<E::Frame>(nullptr, 10s)) << "pictures stopped";
    }
  }

  void step_side(TestEngine& engine, async::TestClock& clock) {
    if (session_over(engine)) {
      clock.advance(kTick);
    } else {
      ASSERT_TRUE(step(clock));
    }
    command_round_trip(engine);
    ASSERT_TRUE(service_links_drained()) << "what a side sent through the service never arrived";
  }

  std::unique_ptr<TestEngine> host;
  std::unique_ptr<TestEngine> viewer;
};

// The viewer falls silent on every path (its network gone) during a session on the direct path
// or on the relay: within 12 s of its time each side ends the session as lost, neither moves to
// the relay meanwhile, and once the network is back the next session works.
TEST_F(Liveness, APeerSilentOnEveryPathIsGoneOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const bool relayed : {false, true}) {
    SCOPED_TRACE(relayed ? "on the relay" : "on the direct path");
    if (relayed) {
      ASSERT_TRUE(drop_direct());  // the session goes to the relay within 8 s
      ASSERT_NO_FATAL_FAILURE(start_session());
      const std::size_t host_started = host->seen().size();
      const std::size_t viewer_started = viewer->seen().size();
      for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(step_both(false));
      ASSERT_TRUE(wait_status_since(*host, host_started, kRelayed, 10s));
      ASSERT_TRUE(wait_status_since(*viewer, viewer_started, kRelayed, 10s));
      viewer->skip_to_end();
      ASSERT_TRUE(viewer->wait_for<E::Frame>(nullptr, 15s)) << "no pictures over the relay";
      ASSERT_NO_FATAL_FAILURE(step_both(true));
    } else {
      ASSERT_NO_FATAL_FAILURE(start_direct_session());
      ASSERT_NO_FATAL_FAILURE(step_both(true));
    }
    const std::size_t host_from = host->seen().size();
    const std::size_t viewer_from = viewer->seen().size();
    if (!relayed) {
      ASSERT_TRUE(drop_to("127.0.0.2"));
    }
    ASSERT_TRUE(drop_to("127.0.0.3"));
    const auto silent_at = host_clock->now();
    while (ends_since(*host, host_from) == 0 || ends_since(*viewer, viewer_from) == 0) {
      ASSERT_LE(host_clock->now() - silent_at, 12s) << "host: " << ends_since(*host, host_from)
                                                    << " ended, viewer: " << ends_since(*viewer, viewer_from);
      ASSERT_NO_FATAL_FAILURE(step_both(false));
      // From 8 s on an end may be due: the loop emits it soon after the clock passes its tick.
      if (host_clock->now() - silent_at < 8s) continue;
      if (!ends_since(*host, host_from)) (void)host->wait_for<E::SessionEnded>(nullptr, 5s);
      if (!ends_since(*viewer, viewer_from)) (void)viewer->wait_for<E::SessionEnded>(nullptr, 5s);
    }
    EXPECT_GE(host_clock->now() - silent_at, 8s) << "ended before the peer was silent for long";
    for (TestEngine* side : {host.get(), viewer.get()}) {
      const std::size_t from = side == host.get() ? host_from : viewer_from;
      const E::SessionEnded* ended = nullptr;
      for (std::size_t i = from; !ended && i < side->seen().size(); ++i)
        ended = std::get_if<E::SessionEnded>(&side->seen()[i].value);
      ASSERT_TRUE(ended);
      EXPECT_EQ(ended->reason, kLost);
      if (!relayed) {
        EXPECT_FALSE(saw_status_since(*side, from, kRelayed)) << "moved to the relay for a peer that is gone";
      }
    }
    ASSERT_TRUE(restore_network());
    // The viewer's service connection may have died meanwhile: it registers again.
    for (int i = 0; i < 10 && !viewer->wait_for<E::Registered>(nullptr, 0ms); ++i) viewer_clock->advance(1s);
    viewer->skip_to_end();
    host->skip_to_end();
  }
  ASSERT_NO_FATAL_FAILURE(start_direct_session());
}

// Only the direct path fails (the host hears nothing of the viewer's packets there) while the
// viewer still answers through the service: the session moves to the relay and goes on.
TEST_F(Liveness, ADirectPathThatFailsWhileThePeerAnswersGivesWayToTheRelay) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_direct_session());
  const std::size_t host_from = host->seen().size();
  const std::size_t viewer_from = viewer->seen().size();
  ASSERT_TRUE(drop_direct());
  for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(step_both(false));
  EXPECT_TRUE(saw_status_since(*host, host_from, kRelayed));
  EXPECT_TRUE(saw_status_since(*viewer, viewer_from, kRelayed));
  viewer->skip_to_end();
  EXPECT_TRUE(viewer->wait_for<E::Frame>(nullptr, 15s)) << "no pictures over the relay";
  EXPECT_EQ(ends_since(*host, host_from), 0u);
  EXPECT_EQ(ends_since(*viewer, viewer_from), 0u);
}

// The viewer is away (its loop stood still, its packets went nowhere) while the host ends the
// session as lost; when the viewer comes back it ends the session at once, as lost, once.
TEST_F(Liveness, AViewerThatComesBackLearnsItsSessionIsGone) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_direct_session());
  ASSERT_NO_FATAL_FAILURE(step_both(true));
  const std::size_t viewer_from = viewer->seen().size();
  ASSERT_TRUE(drop_to("127.0.0.2"));
  ASSERT_TRUE(drop_to("127.0.0.3"));
  host->skip_to_end();
  std::optional<E::SessionEnded> host_end;
  for (int i = 0; i < 6 && !host_end; ++i) {
    ASSERT_TRUE(step(*host_clock));
    host_end = host->wait_for<E::SessionEnded>(nullptr, 2s);
  }
  ASSERT_TRUE(host_end) << "the host kept sharing with a viewer that is gone";
  EXPECT_EQ(host_end->reason, kLost);
  EXPECT_EQ(ends_since(*viewer, viewer_from), 0u);
  // The viewer wakes: its time has passed, and its network is back.
  viewer_clock->advance(30s);
  ASSERT_TRUE(restore_network());
  auto viewer_end = viewer->wait_for<E::SessionEnded>(nullptr, 5s);
  ASSERT_TRUE(viewer_end) << "the viewer kept showing a session that is gone";
  EXPECT_EQ(viewer_end->reason, kLost);
  // The service's word of the host's end, waiting for the viewer, ends nothing more.
  for (int i = 0; i < 10 && !viewer->wait_for<E::Registered>(nullptr, 500ms); ++i) viewer_clock->advance(1s);
  EXPECT_EQ(ends_since(*viewer, viewer_from), 1u);
  ASSERT_NO_FATAL_FAILURE(start_direct_session());
}

// A connect request sent on a service connection that the service had closed (its close lost
// on the way) goes again once the viewer is registered on a new connection; when no new one
// comes, the connect limit ends it with "Could not reach the connection service…".
TEST_F(Liveness, AConnectSentOnADeadConnectionGoesAgainOrEndsInTime) {
  // The service closes a client it has not heard for 6 s.
  ASSERT_NO_FATAL_FAILURE(start({"--idle-timeout", "6"}));
  for (const bool service_returns : {true, false}) {
    SCOPED_TRACE(service_returns ? "a new connection comes" : "none comes");
    const std::string viewer_id = last_id(*viewer);
    ASSERT_TRUE(drop_to("127.0.0.3"));
    for (const auto until = Clock::now() + 30s;
         server->log().find(viewer_id + " offline") == std::string::npos && Clock::now() < until;)
      std::this_thread::sleep_for(20ms);
    ASSERT_NE(server->log().find(viewer_id + " offline"), std::string::npos) << "the service kept the viewer";
    host->skip_to_end();
    viewer->skip_to_end();
    const auto asked = viewer_clock->now();
    viewer->send(EngineCommand::Connect{last_id(*host), std::nullopt});
    ASSERT_TRUE(viewer->wait_status("Connecting\u2026", 5s));
    if (!service_returns) {
      server->stop();
      ASSERT_TRUE(restore_network());
      // The viewer's next packet meets a closed port: the connection is gone.
      ASSERT_TRUE(viewer->wait_status("Reconnecting\u2026", 60s));
      ASSERT_TRUE(move_to(*viewer_clock, asked + 45s)) << "the request has no limit any more";
      auto error_event = viewer->wait_for<E::Error>(nullptr, 10s);
      ASSERT_TRUE(error_event) << "the request outlived its limit";
      EXPECT_EQ(error_event->message, kReach);
      break;  // the last case: the service stays down
    }
    ASSERT_TRUE(restore_network());
    // The viewer's next packet meets a connection the service no longer has.
    ASSERT_TRUE(viewer->wait_status("Reconnecting\u2026", 60s));
    const auto lost = viewer_clock->now();
    ASSERT_TRUE(move_to(*viewer_clock, lost + 1s)) << "no retry 1 s after the loss";
    ASSERT_TRUE(viewer->wait_for<E::Registered>(nullptr, 30s));
    auto incoming = host->wait_for<E::Incoming>(nullptr, 30s);
    ASSERT_TRUE(incoming) << "the request was lost with the connection";
    host->send(EngineCommand::AcceptSession{incoming->session_id});
    ASSERT_TRUE(viewer->wait_for<E::SessionStarted>());
    ASSERT_TRUE(host->wait_for<E::SessionStarted>());
    viewer->send(EngineCommand::Disconnect{});
    ASSERT_TRUE(host->wait_for<E::SessionEnded>(nullptr, 10s));
  }
}

}  // namespace
}  // namespace orvanel_core::engine::testing
