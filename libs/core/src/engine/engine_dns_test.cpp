// The engine given a service URL whose name never resolves: a private network namespace whose
// only name server is a socket of this test that reads the queries and answers none.

#include "../signaling/silent_name_server.hpp"
#include "engine_test_support.hpp"
#include "friendly_error.hpp"
#include "scripted_service.hpp"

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
// although the abandoned lookup still hangs.
TEST(EngineDns, ALookupThatNeverAnswersEndsAtTheLimitAndLeavesTheEngineWorking) {
  if (!isolated || !silent.ready()) GTEST_SKIP() << "needs root for a private network and mount namespace";
  const auto started = std::chrono::steady_clock::now();
  TestEngine engine(test_config("ws://orvanel-service.test:8080/ws"));
  ASSERT_TRUE(engine.wait_status("Connecting\u2026", 5s));
  std::this_thread::sleep_for(2s);
  engine.send(EngineCommand::SetUnattended{true, std::nullopt});

  auto failed = engine.wait_for<E::Error>([](const E::Error& e) { return e.message == kCouldNotReach; }, 30s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(failed) << "no could-not-reach error";
  EXPECT_GE(took, 9s);
  EXPECT_LE(took, 20s);
  EXPECT_GT(silent.queries(), 0u) << "the lookup never reached the private name server";
  engine.rewind();
  EXPECT_TRUE(engine.wait_for<E::Error>(
      [](const E::Error& e) { return e.message == "Set a password before enabling unattended access."; }, 5s))
      << "the command sent during the attempt was lost";

  ScriptedService service("111111111");
  const auto moved = std::chrono::steady_clock::now();
  engine.send(EngineCommand::SetServerUrl{service.url()});
  EXPECT_EQ(engine.registered(10s), "111111111");
  EXPECT_LT(std::chrono::steady_clock::now() - moved, 5s);
}

}  // namespace
}  // namespace orvanel_core::engine::testing
