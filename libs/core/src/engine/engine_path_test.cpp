// The path a viewed session's frames take, against a scripted connection service on a clock of
// the test's own. With loopback alone the peers never meet directly, so 8 s after its start the
// session goes over the relay: this side tells the service use_relay then, once, unless the
// service has already moved the session there.

#include <string>

#include "orvanel_core_test/engine/scripted_engine.hpp"
#include "peer_watch.hpp"

namespace orvanel_core::engine::testing {
namespace {

using CM = orvanel_protocol::messages::ClientMessage;
using SM = orvanel_protocol::messages::ServerMessage;
using E = CoreEvent;

const bool isolated = isolate_network();

const std::string kSession = "s1";

struct RelayCase {
  const char* name;
  bool service_moves_first;  // the service says use_relay before the relay deadline
  std::size_t use_relay_sent;
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class SessionPathTest : public IsolatedTestWithParam<RelayCase> {};

TEST_P(SessionPathTest, UseRelayGoesOutOnlyWhenThisSideMovesTheSession) {
  const RelayCase& c = GetParam();
  auto clock = std::make_shared<async::TestClock>();
  const auto start = clock->now();  // time stands still: the session starts at this instant too
  ScriptedEngine rig(clock);
  ScriptedService& service = rig.service;
  TestEngine& engine = rig.engine;
  ASSERT_EQ(rig.registered_id, kOwn);
  ASSERT_TRUE(rig.viewer_session(kSession));

  if (c.service_moves_first) {
    service.send(SM::UseRelay{kSession});
    ASSERT_TRUE(engine.wait_status("Using a relayed connection"));
  }
  // Past the relay deadline (8 s), short of the peer's silence limit (10 s). Once the loop waits
  // on the keep-alive it re-arms for 2 s later, nothing else that was due is left to run.
  clock->advance(9s);
  ASSERT_TRUE(clock->wait_armed(start + 9s + kKeepAliveEvery, 30s)) << "the keep-alive never ran";
  // Its status events went before it waited.
  const auto statuses = engine.statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "Using a relayed connection");

  // The service reads one connection in order: what the loop sent before its disconnect is in.
  engine.send(EngineCommand::Disconnect{});
  ASSERT_TRUE(service.wait_for<CM::Disconnect>());
  const auto use_relay = service.received<CM::UseRelay>();
  EXPECT_EQ(use_relay.size(), c.use_relay_sent);
  for (const auto& u : use_relay) EXPECT_EQ(u.session_id, kSession);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionPathTest,
                         ::testing::Values(RelayCase{"DeadlineMovesIt", false, 1},
                                           RelayCase{"ServiceMovedItFirst", true, 0}),
                         [](const ::testing::TestParamInfo<RelayCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace orvanel_core::engine::testing
