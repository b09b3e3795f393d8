// A host engine's consent against a crowd, on the real connection service: scripted requesters
// from many source networks (loopback 127.x.y.z addresses, which the service counts apart),
// real engines for the host and for a viewer. Known computers always reach the prompt, a
// stranger from another network waits only behind the few networks ahead of it, requests that
// end during a session leave no dead prompt, a viewer's Cancel closes the host's prompt, and a
// refused presence query never ends a connect.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_core/recents/recents_store.hpp"
#include "orvanel_core_test/engine/engine_network.hpp"

namespace orvanel_core::engine::testing {
namespace {

const bool isolated = isolate_network();

constexpr const char* kBusy = "The other computer is answering another request. Try again in a moment.";

// A requester run by the test, registered from a source network of its own.
struct Requester {
  std::unique_ptr<WsClient> ws;
  std::string id;
  std::string display;
  int denials = 0;  // answers read so far that end a request: `denied`, or a "too many" error
  std::vector<std::string> reasons;
  std::vector<std::string> other;  // messages other than `denied`

  bool ask(const std::string& target) { return orvanel_server_test::send(*ws, CM{CM::Connect{target, std::nullopt}}); }
  // Reads what has come, counting the denials.
  void read_all() {
    while (auto f = ws->next(std::chrono::milliseconds(5))) {
      if (!f->text) continue;
      auto m = SM::deserialize(f->data);
      if (!m) continue;
      if (auto* d = std::get_if<SM::Denied>(&m->value)) {
        ++denials;
        reasons.push_back(d->reason.value_or(""));
      } else if (auto* e = std::get_if<SM::Error>(&m->value); e && e->message.find("too many") == 0) {
        ++denials;  // an answer too: over a limit of its own network
        reasons.push_back(e->message);
      } else {
        other.push_back(f->data.substr(0, 120));
      }
    }
  }
  // Reads until `n` denials in all have come (bounded).
  bool wait_denials(int n, std::chrono::milliseconds limit = 20s) {
    for (const auto end = Clock::now() + limit; denials < n && Clock::now() < end;) read_all();
    for (const auto& m : other) ADD_FAILURE() << display << " heard " << m;
    other.clear();
    return denials >= n;
  }
};

class EngineCrowd : public EngineNetwork {
 protected:
  void TearDown() override {
    host.reset();
    for (const auto& dir : dirs) std::filesystem::remove_all(dir.parent_path());
  }

  Requester requester(const std::string& source) {
    Requester r;
    WsClient::Options o;
    o.source = source;
    std::string error;
    r.ws = WsClient::connect(server->port(), o, &error);
    EXPECT_TRUE(r.ws) << error;
    if (!r.ws) return r;
    orvanel_server_test::send(*r.ws, CM{CM::Register{"requester", "Linux", false, "crowd-" + source}});
    auto reg = expect<SM::Registered>(*r.ws);
    EXPECT_TRUE(reg);
    if (reg) {
      r.id = reg->id;
      r.display = reg->display;
    }
    return r;
  }

  // The host engine, on a clock of its own that the test never moves (its own 46 s never pass),
  // knowing `known` as recent connections.
  void start_host(const std::vector<std::string>& known) {
    host_clock = std::make_shared<async::TestClock>();
    presence_at = host_clock->now() + 2s;  // the host's first presence turn
    prompts_read = 0;
    EngineConfig config = test_config(server->url(), host_clock);
    if (!known.empty()) {
      dirs.push_back(data_dir_knowing(known));
      config.data_dir = dirs.back();
    }
    host = std::make_unique<TestEngine>(std::move(config));
    host_id = host->registered();
    ASSERT_FALSE(host_id.empty());
  }

  // Each network sends a burst of five requests; the service lets one of each through and
  // refuses the rest as busy (read here, so the host has got every request let through).
  void bursts(std::vector<Requester>& crowd, int round) {
    for (auto& r : crowd)
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.ask(host_id));
    // At most one of each network's requests is still unanswered.
    for (auto& r : crowd) ASSERT_TRUE(r.wait_denials(5 * round + 4));
  }

  // The next prompt the host opened (an `incoming` event), in the order they opened.
  std::optional<E::Incoming> next_prompt(std::chrono::milliseconds limit = 15s) {
    const auto end = Clock::now() + limit;
    for (;;) {
      const auto& all = host->seen();
      for (; prompts_read < all.size(); ++prompts_read) {
        if (auto* i = std::get_if<E::Incoming>(&all[prompts_read].value)) {
          ++prompts_read;
          return *i;
        }
      }
      if (Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }

  // Returns once the host has handled everything the service sent it so far: the host's next
  // presence query is answered behind it. (The host knows recent computers, so it asks.)
  void sync_host() {
    auto answers = [&] {
      std::size_t n = 0;
      for (const auto& e : host->seen()) n += std::holds_alternative<E::Presence>(e.value) ? 1 : 0;
      return n;
    };
    const std::size_t before = answers();
    ASSERT_TRUE(move_to(*host_clock, presence_at));
    presence_at += 4s;
    for (const auto end = Clock::now() + 15s; answers() == before && Clock::now() < end;)
      std::this_thread::sleep_for(5ms);
    ASSERT_GT(answers(), before) << "the host's presence query was not answered";
  }

  // The user answers the prompt open now: the id shown.
  std::string deny_open() {
    auto shown = next_prompt();
    if (!shown) {
      ADD_FAILURE() << "no prompt opened";
      return {};
    }
    host->send(EngineCommand::DenySession{shown->session_id});
    shown_order.push_back(shown->from_display);
    return shown->session_id;
  }

  // The user denies every prompt until each request of the crowd has ended.
  void drain(std::vector<Requester>& crowd, int denials_each) {
    const auto end = Clock::now() + 60s;
    for (;;) {
      bool done = true;
      for (auto& r : crowd) {
        r.read_all();
        done = done && r.denials >= denials_each;
      }
      if (done || Clock::now() > end) break;
      if (auto shown = next_prompt(50ms)) {
        host->send(EngineCommand::DenySession{shown->session_id});
        shown_order.push_back(shown->from_display);
      }
    }
    for (auto& r : crowd) ASSERT_GE(r.denials, denials_each) << "a request of " << r.display << " never ended";
  }

  std::unique_ptr<TestEngine> host;
  async::Instant presence_at;
  std::size_t prompts_read = 0;
  std::string host_id;
  std::vector<std::filesystem::path> dirs;
  std::vector<std::string> shown_order;  // the requesters' addresses, as their prompts opened
};

// Networks taking turns keep the host's queue as full as they can; each request of a computer in
// the host's recent connections still opens the prompt next, as soon as the prompt open now is
// answered (so within the two seconds a present user takes for it).
TEST_F(EngineCrowd, AKnownComputerReachesThePromptAgainstNetworksTakingTurns) {
  for (const int networks : {2, 12}) {
    SCOPED_TRACE(std::to_string(networks) + " networks");
    Requester known = requester("127.0.50." + std::to_string(networks));
    ASSERT_FALSE(known.id.empty());
    start_host({known.id});
    std::vector<Requester> crowd;
    for (int i = 0; i < networks; ++i)
      crowd.push_back(requester("127.0." + std::to_string(100 + i) + "." + std::to_string(networks)));
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      bursts(crowd, round);
      ASSERT_TRUE(known.ask(host_id));
      // The service reads each connection in order: once it has answered what the known
      // computer sent next, it has passed the request on (a slow build may take a while).
      ASSERT_TRUE(orvanel_server_test::send(*known.ws, CM{CM::QueryPresence{{host_id}}}));
      ASSERT_TRUE(expect<SM::Presence>(*known.ws, 30s)) << "the service did not take the request";
      sync_host();
      // The next prompt after the open one is the known computer's.
      ASSERT_FALSE(deny_open().empty());
      auto next = next_prompt();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->from_display, known.display) << "a stranger's prompt opened before the known computer's";
      host->send(EngineCommand::DenySession{next->session_id});
      ASSERT_TRUE(known.wait_denials(round + 1));
      EXPECT_EQ(known.reasons.back(), "") << "the known computer was refused: " << known.reasons.back();
      drain(crowd, 5 * (round + 1));
    }
    host.reset();
  }
}

// A stranger from a third network waits behind at most the one request each of the two
// networks ahead of it may hold: its prompt opens after two answers at most (within the ten
// seconds of a user who takes two for each).
TEST_F(EngineCrowd, AStrangerWaitsBehindOneRequestPerNetworkAtMost) {
  start_host({});
  std::vector<Requester> crowd;
  for (int i = 0; i < 2; ++i) crowd.push_back(requester("127.0." + std::to_string(110 + i) + ".1"));
  Requester stranger = requester("127.0.60.1");
  ASSERT_FALSE(stranger.id.empty());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bursts(crowd, round);
    ASSERT_TRUE(stranger.ask(host_id));
    // The stranger may not send more than one either.
    ASSERT_TRUE(stranger.ask(host_id));
    ASSERT_TRUE(stranger.wait_denials(2 * round + 1));
    EXPECT_EQ(stranger.reasons.back(), kBusy);
    int answered = 0;
    for (;;) {
      auto shown = next_prompt();
      ASSERT_TRUE(shown) << "the stranger's prompt never opened";
      host->send(EngineCommand::DenySession{shown->session_id});
      if (shown->from_display == stranger.display) break;
      ++answered;
    }
    EXPECT_LE(answered, 2) << "the stranger waited behind more than one request per network";
    ASSERT_TRUE(stranger.wait_denials(2 * round + 2));
    drain(crowd, 5 * (round + 1));
  }
}

// Requests that run out of time unanswered while the host has a session leave no dead prompt
// behind (the host's own clock stands still here: only the service tells it): after the
// session the next requester's prompt opens at once.
TEST_F(EngineCrowd, RequestsEndedDuringASessionLeaveNoDeadPrompts) {
  std::string error;
  server = ServerProcess::start({"--request-timeout", "2"}, &error);
  ASSERT_TRUE(server) << error;
  start_host({});
  Requester viewer = requester("127.0.70.1");
  ASSERT_TRUE(viewer.ask(host_id));
  auto in = host->wait_for<E::Incoming>();
  ASSERT_TRUE(in);
  host->send(EngineCommand::AcceptSession{in->session_id});
  ASSERT_TRUE(expect<SM::Accepted>(*viewer.ws, 20s));
  ASSERT_TRUE(host->wait_for<E::SessionStarted>(nullptr, 30s));
  std::vector<Requester> askers;
  for (int i = 0; i < 5; ++i) {
    askers.push_back(requester("127.0.71." + std::to_string(i + 1)));
    ASSERT_TRUE(askers.back().ask(host_id));
  }
  for (auto& asker : askers) {
    ASSERT_TRUE(asker.wait_denials(1));
    EXPECT_EQ(asker.reasons.back(), "timeout");
  }
  orvanel_server_test::send(*viewer.ws, CM{CM::Disconnect{in->session_id}});
  ASSERT_TRUE(host->wait_for<E::SessionEnded>(nullptr, 30s));
  Requester next = requester("127.0.72.1");
  ASSERT_TRUE(next.ask(host_id));
  auto shown = host->wait_for<E::Incoming>([&](const E::Incoming& i) { return i.from_display == next.display; });
  ASSERT_TRUE(shown) << "the next requester never reached the prompt";
  next.read_all();
  EXPECT_EQ(next.denials, 0) << "refused: " << (next.reasons.empty() ? "" : next.reasons.back());
}

// The viewer's Cancel reaches the host: its prompt closes (long before the service's own 45 s),
// and the viewer's next request is shown at once, not behind a dead one.
TEST_F(EngineCrowd, CancelClosesTheHostsPrompt) {
  start_host({});
  TestEngine viewer(test_config(server->url()));
  ASSERT_FALSE(viewer.registered().empty());
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto in = host->wait_for<E::Incoming>();
  ASSERT_TRUE(in);
  viewer.send(EngineCommand::CancelConnect{});
  auto gone = host->wait_for<E::IncomingWithdrawn>(nullptr, 15s);
  ASSERT_TRUE(gone) << "the host's prompt stayed";
  EXPECT_EQ(gone->session_id, in->session_id);
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto again = host->wait_for<E::Incoming>();
  ASSERT_TRUE(again);
  EXPECT_NE(again->session_id, in->session_id);
  host->send(EngineCommand::AcceptSession{again->session_id});
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>(nullptr, 30s));
  for (const auto& e : viewer.seen()) EXPECT_FALSE(std::holds_alternative<E::Error>(e.value)) << e.to_json_text();
}

// The viewer's presence queries run into the service's limit while its connect request waits:
// the refusal is not shown, the request goes on and its session starts, and the next query
// waits a minute.
TEST_F(EngineCrowd, APresenceRefusalDuringAConnectLeavesItAlone) {
  start_host({});
  auto clock = std::make_shared<async::TestClock>();
  EngineConfig config = test_config(server->url(), clock);
  dirs.push_back(data_dir_knowing({host_id}));
  config.data_dir = dirs.back();
  TestEngine viewer(std::move(config));
  ASSERT_FALSE(viewer.registered().empty());
  const auto t0 = clock->now();
  // The first query went with the registration; 29 more, 4 s apart on the engine's clock.
  ASSERT_TRUE(viewer.wait_for<E::Presence>());
  auto at = t0 + 2s;
  for (int i = 0; i < 29; ++i, at += 4s) {
    ASSERT_TRUE(move_to(*clock, at)) << i;
    ASSERT_TRUE(viewer.wait_for<E::Presence>()) << "query " << i + 2 << " was not answered";
  }
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto in = host->wait_for<E::Incoming>();
  ASSERT_TRUE(in);
  ASSERT_TRUE(move_to(*clock, at));  // the 31st query of the minute: refused
  EXPECT_TRUE(clock->wait_armed(at + 60s, 15s)) << "the refusal was not taken as one";
  host->send(EngineCommand::AcceptSession{in->session_id});
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>(nullptr, 30s)) << "the connect did not survive the refusal";
  for (const auto& e : viewer.seen()) EXPECT_FALSE(std::holds_alternative<E::Error>(e.value)) << e.to_json_text();
}

}  // namespace
}  // namespace orvanel_core::engine::testing
