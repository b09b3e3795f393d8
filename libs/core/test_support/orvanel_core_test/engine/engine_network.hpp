#pragma once
// Engines on the real connection service, inside the test's own network namespace: the service
// (the orvanel-server executable on a free port), the engines a test puts on it (each on steady
// time or on a clock of the test's own), and plain service clients that stand in for the other
// side's engine and send only what the test makes them send. For the tests that link
// orvanel_server_harness.
//
//   const bool isolated = isolate_network(true);  // before main, as isolate_network says
//   class Sessions : public EngineNetwork {};
//   TEST_F(Sessions, ...) { auto host = join(host_clock); auto viewer = join(viewer_clock); ... }

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "server_process.hpp"

namespace orvanel_core::engine::testing {

using orvanel_server_test::expect;
using orvanel_server_test::relay_frame;
using orvanel_server_test::ServerProcess;
using orvanel_server_test::WsClient;
using E = CoreEvent;
namespace msg = orvanel_protocol::messages;
namespace media = orvanel_protocol::media;
using CM = msg::ClientMessage;
using SM = msg::ServerMessage;
using Clock = std::chrono::steady_clock;

// The address `engine` registered with last (after a reconnect, the new one).
inline std::string last_id(TestEngine& engine) {
  std::string id;
  for (const auto& e : engine.seen())
    if (auto* r = std::get_if<E::Registered>(&e.value)) id = r->id;
  return id;
}

// A session between two engines that shows pictures over the direct path: the viewer asks for
// the host's last address, the host accepts, both are connected and the first picture shows.
inline void start_direct_session(TestEngine& host, TestEngine& viewer) {
  ASSERT_FALSE(last_id(host).empty());
  ASSERT_FALSE(last_id(viewer).empty());
  host.skip_to_end();
  viewer.skip_to_end();
  viewer.send(EngineCommand::Connect{last_id(host), std::nullopt});
  auto incoming = host.wait_for<E::Incoming>();
  ASSERT_TRUE(incoming) << "the request never reached the host";
  host.send(EngineCommand::AcceptSession{incoming->session_id});
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>());
  ASSERT_TRUE(host.wait_for<E::SessionStarted>());
  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  ASSERT_TRUE(host.wait_status("Connected", 15s));
  ASSERT_TRUE(viewer.wait_for<E::Frame>(nullptr, 15s));
}

class EngineNetwork : public ::testing::Test {
 protected:
  // Skips the test outside a private network namespace; starts the service unless
  // `start_service_first` is false. A fixture that adds its own set-up calls this first and
  // returns when IsSkipped() or HasFatalFailure().
  void SetUp() override {
    if (!network_isolated()) {
      GTEST_SKIP() << "needs root for a private network namespace";
    }
    if (start_service_first) {
      ASSERT_NO_FATAL_FAILURE(start_service());
    }
  }

  // The service, with these flags (and a free loopback port unless they name one).
  void start_service(std::vector<std::string> args = {}) {
    std::string error;
    server = ServerProcess::start(std::move(args), &error);
    ASSERT_TRUE(server) << error;
  }

  // An engine on the service (at `url`; the service's own by default), on `clock` (steady time
  // when null), registered; a test failure when it did not register.
  std::unique_ptr<TestEngine> join(std::shared_ptr<async::TestClock> clock = nullptr, std::string url = {}) {
    if (url.empty()) url = server->url();
    auto engine = std::make_unique<TestEngine>(clock ? test_config(url, std::move(clock)) : test_config(url));
    EXPECT_FALSE(engine->registered().empty());
    return engine;
  }

  // A plain client of the service registered as `name`, standing in for the other side's
  // engine; null (with a test failure) when it could not register. Its address in `id`.
  std::unique_ptr<WsClient> scripted_peer(const std::string& name, std::string* id = nullptr,
                                          const WsClient::Options& options = {}) {
    std::string error;
    auto ws = WsClient::connect(server->port(), options, &error);
    EXPECT_TRUE(ws) << error;
    if (!ws) return ws;
    orvanel_server_test::send(*ws, CM{CM::Register{"script", "Linux", false, name}});
    auto registered = expect<SM::Registered>(*ws);
    EXPECT_TRUE(registered);
    if (!registered) return nullptr;
    if (id) *id = registered->id;
    return ws;
  }

  // The scripted viewer `ws` asks for the host engine at `host_id`, whose user accepts; the
  // session id once `ws` has read its `accepted` (empty when it never came within `limit`).
  static std::string accepted_by_host(WsClient& ws, TestEngine& host, const std::string& host_id,
                                      std::chrono::milliseconds limit = 20s) {
    orvanel_server_test::send(ws, CM{CM::Connect{host_id, std::nullopt}});
    auto incoming = host.wait_for<E::Incoming>();
    if (!incoming) return {};
    host.send(EngineCommand::AcceptSession{incoming->session_id});
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      auto f = ws.next(1s);
      if (!f || !f->text) continue;
      auto m = SM::deserialize(f->data);
      if (m && std::holds_alternative<SM::Accepted>(m->value)) return incoming->session_id;
    }
    return {};
  }

  // The viewer engine asks for the scripted host `ws` (at `host_id`), which accepts; the session
  // id once the viewer has started it (empty, with a test failure, otherwise).
  static std::string accepted_by_scripted_host(WsClient& ws, TestEngine& viewer, const std::string& host_id) {
    viewer.send(EngineCommand::Connect{host_id, std::nullopt});
    auto incoming = expect<SM::Incoming>(ws, 15s);
    EXPECT_TRUE(incoming) << "the request never reached the scripted host";
    if (!incoming) return {};
    orvanel_server_test::send(ws, CM{CM::Accept{incoming->session_id}});
    const bool accepted = expect<SM::Accepted>(ws, 15s).has_value();
    EXPECT_TRUE(accepted);
    const bool started = accepted && viewer.wait_for<E::SessionStarted>().has_value();
    EXPECT_TRUE(started) << "the viewer never started the session";
    return started ? incoming->session_id : std::string();
  }

  bool start_service_first = true;
  std::shared_ptr<async::TestClock> host_clock = std::make_shared<async::TestClock>();
  std::shared_ptr<async::TestClock> viewer_clock = std::make_shared<async::TestClock>();
  std::unique_ptr<ServerProcess> server;
};

}  // namespace orvanel_core::engine::testing
