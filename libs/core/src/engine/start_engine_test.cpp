/*
 * Runs the real engine thread with a service it cannot reach and checks that it ends, once on a
 * Shutdown command and once when the last handle goes. The thread is detached and cannot be
 * joined, so both tests take the closing of the event channel as the sign of its end.
 */
#include "orvanel_core/engine/start_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace orvanel_core::engine {
namespace {

using namespace std::chrono_literals;

// Nothing listens on port 1 of loopback: the connect fails at once, without leaving the machine.
EngineConfig unreachable() {
  EngineConfig c = EngineConfig::default_config();
  c.server_url = "ws://127.0.0.1:1/ws";
  c.ice.stun_urls.clear();
  return c;
}

// Polls every 5 ms until the channel closes or the limit passes, and the caller checks which it
// was. The last drain picks up events sent between the final empty read and the close.
std::vector<CoreEvent> until_closed(async::Receiver<CoreEvent>& rx, std::chrono::seconds limit) {
  std::vector<CoreEvent> out;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!rx.closed() && std::chrono::steady_clock::now() < until) {
    while (auto e = rx.try_receive()) out.push_back(std::move(*e));
    std::this_thread::sleep_for(5ms);
  }
  while (auto e = rx.try_receive()) out.push_back(std::move(*e));
  return out;
}

TEST(StartEngine, HandlesCommandsSentBeforeItRunsAndStopsOnShutdown) {
  auto [tx, rx] = async::make_channel<CoreEvent>();
  EngineHandle handle = start_engine(unreachable(), std::move(tx));
  // Four digits where nine are wanted, which brings the address error looked for below.
  handle.send(EngineCommand{EngineCommand::Connect{"1234", std::nullopt}});
  handle.send(EngineCommand{EngineCommand::SetServerUrl{"ws://127.0.0.1:1/other"}});
  handle.send(EngineCommand{EngineCommand::Shutdown{}});
  auto events = until_closed(rx, 15s);
  ASSERT_TRUE(rx.closed()) << "the engine thread did not end";
  const CoreEvent bad{CoreEvent::Error{"Enter a 9-digit address, like 123 456 789."}};
  EXPECT_NE(std::find(events.begin(), events.end(), bad), events.end());
  const CoreEvent unreached{CoreEvent::Error{"Could not reach the connection service. Check your internet and try again."}};
  EXPECT_NE(std::find(events.begin(), events.end(), unreached), events.end());
  // Nothing comes after the end; a command sent now is dropped without harm.
  handle.send(EngineCommand{EngineCommand::Disconnect{}});
  EXPECT_FALSE(rx.try_receive());
}

TEST(StartEngine, DroppingTheLastHandleEndsTheEngine) {
  auto [tx, rx] = async::make_channel<CoreEvent>();
  {
    EngineHandle handle = start_engine(unreachable(), std::move(tx));
    // Both handles go at the end of this scope, and no Shutdown is sent.
    EngineHandle copy = handle;
    copy.send(EngineCommand{EngineCommand::CancelConnect{}});
  }
  auto events = until_closed(rx, 15s);
  EXPECT_TRUE(rx.closed());
  // No session was started, so none may be reported as ended.
  for (const auto& e : events) EXPECT_FALSE(std::holds_alternative<CoreEvent::SessionEnded>(e.value));
}

}  // namespace
}  // namespace orvanel_core::engine
