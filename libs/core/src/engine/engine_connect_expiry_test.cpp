// A connect request nobody answers ends at its 45 s limit with what the viewer can know. While
// the service is heard on the request's connection (its pongs to the viewer's pings at least),
// the other computer did not accept; when nothing at all came back since the request went out
// (the service's process stopped: its sockets stay open and say nothing, as when the network
// vanished), the service is out of reach. The real service, a plain client in the other
// computer's place that never answers, and a viewer engine on the test's clock.

#include <signal.h>

#include <string_view>

#include "friendly_error.hpp"
#include "orvanel_core_test/engine/engine_network.hpp"
#include "orvanel_core_test/engine/service_links.hpp"

namespace orvanel_core::engine::testing {
namespace {

const bool isolated = isolate_network();

struct SilenceCase {
  const char* name;
  bool service_stops;  // after the request reached the other computer
  std::string_view shown;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class ConnectExpiry : public EngineNetwork, public ::testing::WithParamInterface<SilenceCase> {
 protected:
  // A stopped service would neither see the fixture's end of it nor let the engines close.
  void TearDown() override {
    if (server) ::kill(server->pid(), SIGCONT);
  }

  std::unique_ptr<WsClient> other;
  std::unique_ptr<TestEngine> viewer;
};

TEST_P(ConnectExpiry, AnUnansweredRequestEndsWithWhatTheServiceConnectionShowed) {
  const SilenceCase& c = GetParam();
  std::string other_id;
  other = scripted_peer("never-answers", &other_id);
  ASSERT_TRUE(other);
  // The viewer's pings go every 15 s from its registration, and its clock stands still until
  // the steps below: they fall at t0 + 15 s, 30 s and 45 s, the last with the request's limit.
  const auto t0 = viewer_clock->now();
  viewer = join(viewer_clock);
  ASSERT_FALSE(HasFailure());
  viewer->skip_to_end();
  viewer->send(EngineCommand::Connect{other_id, std::nullopt});
  ASSERT_TRUE(expect<SM::Incoming>(*other, 15s)) << "the request never reached the other computer";
  // Whatever the service sent the viewer up to here has been read before the clock moves.
  ASSERT_TRUE(service_links_drained({}));
  if (c.service_stops) {
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
  }

  ASSERT_TRUE(move_to(*viewer_clock, t0 + 15s));
  // The next ping waits for 30 s only once the first one has been written.
  ASSERT_TRUE(move_to(*viewer_clock, t0 + 30s)) << "the first ping never went out";
  // A live service's pong has come back and been read (nothing of a stopped one ever drains).
  if (!c.service_stops) {
    ASSERT_TRUE(service_links_drained({}));
  }
  ASSERT_TRUE(move_to(*viewer_clock, t0 + 45s));
  auto ended = viewer->wait_for<E::Error>(nullptr, 15s);
  ASSERT_TRUE(ended) << "the request outlived its limit";
  EXPECT_EQ(ended->message, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectExpiry,
    ::testing::Values(
        SilenceCase{"ServiceAnswersPingsOnly", false,
                    "The other computer did not accept in time. They may be away, or they declined the session."},
        SilenceCase{"ServiceSilent", true, kCouldNotReach}),
    [](const ::testing::TestParamInfo<SilenceCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvanel_core::engine::testing
