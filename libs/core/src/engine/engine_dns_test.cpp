// The engine given a service URL whose name never resolves: a private network namespace whose
// only name server is a socket of this test that reads the queries and answers none.

#include "orvanel_core_test/signaling/silent_name_server.hpp"
#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "friendly_error.hpp"
#include "orvanel_core_test/engine/scripted_service.hpp"

namespace orvanel_core::engine::testing {
namespace {

using E = CoreEvent;

// Before any thread starts: a network namespace of the test's own, and a name server inside it
// on 127.0.0.53 (each lookup gives up after 30 s, far beyond the connect limit).
const bool isolated = isolate_network();
orvanel_core::testing::SilentNameServer silent("127.0.0.53", 30);

// The first connect to a name that never resolves fails at the 10 s limit with the could-not-reach
// message; a command sent meanwhile is served once the attempt ends (the loop keeps the order
// without a live session); and a service named by its address is reached at once afterwards,
// although the abandoned lookup still hangs. The engine's time is the test's: the attempt lasts
// until the test moves it past the limit.
TEST(EngineDns, ALookupThatNeverAnswersEndsAtTheLimitAndLeavesTheEngineWorking) {
  if (!isolated || !silent.ready()) GTEST_SKIP() << "needs root for a private network and mount namespace";
  auto clock = std::make_shared<async::TestClock>();
  const auto start = clock->now();
  TestEngine engine(test_config("ws://orvanel-service.test:8080/ws", clock));
  ASSERT_TRUE(engine.wait_status("Connecting\u2026", 15s));
  // The attempt waits on its limit, 10 s after it began, while the lookup has gone out.
  ASSERT_TRUE(clock->wait_armed(start + 10s, 15s)) << "the attempt has no 10 s limit";
  for (const auto until = std::chrono::steady_clock::now() + 15s;
       silent.queries() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_GT(silent.queries(), 0u) << "the lookup never reached the private name server";
  engine.send(EngineCommand::SetUnattended{true, std::nullopt});
  clock->advance(10s);

  auto failed = engine.wait_for<E::Error>([](const E::Error& e) { return e.message == kCouldNotReach; }, 30s);
  ASSERT_TRUE(failed) << "no could-not-reach error";
  engine.rewind();
  EXPECT_TRUE(engine.wait_for<E::Error>(
      [](const E::Error& e) { return e.message == "Set a password before enabling unattended access."; }, 5s))
      << "the command sent during the attempt was lost";

  ScriptedService service("111111111");
  engine.send(EngineCommand::SetServerUrl{service.url()});
  EXPECT_EQ(engine.registered(15s), "111111111");
}

}  // namespace
}  // namespace orvanel_core::engine::testing
