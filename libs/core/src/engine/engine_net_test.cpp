// Engines on the real connection service (orvanel-server on a loopback port), under a private
// Xvfb: registration, requests, acceptance, refusal, unattended access, the relay, disconnects
// and the loss of the service.

#include <xcb/xcb.h>

#include <cstdlib>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "server_process.hpp"
#include "orvanel_core_test/engine/x_pointer_test_support.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::messages::InputEvent;
using orvanel_protocol::messages::Role;
using orvanel_server_test::ServerProcess;
using E = CoreEvent;

const bool isolated = isolate_network();

class EngineNet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  }
};

const std::string kReach = "Could not reach the connection service. Check your internet and try again.";

std::unique_ptr<ServerProcess> start_server(std::vector<std::string> args = {}) {
  std::string error;
  auto server = ServerProcess::start(std::move(args), &error);
  EXPECT_TRUE(server) << error;
  return server;
}

std::string ws_url(std::uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port) + "/ws"; }

using test::pointer_position;

TEST_F(EngineNet, StartsUpRegistersAndReportsInOrder) {
  auto server = start_server();
  ASSERT_TRUE(server);
  TestEngine engine(test_config(server->url()));
  const std::string id = engine.registered();
  ASSERT_EQ(id.size(), 9u);
  ASSERT_TRUE(engine.wait_status("Ready"));
  const auto& seen = engine.seen();
  ASSERT_GE(seen.size(), 6u);
  // Without a data directory: unattended off, no recents; on X11 no display warning.
  EXPECT_EQ(seen[0], (E{E::Unattended{false, false}}));
  EXPECT_EQ(seen[1], (E{E::Recents{}}));
  EXPECT_EQ(seen[2], (E{E::Status{"Connecting\u2026"}}));
  EXPECT_EQ(seen[3], (E{E::Status{"Getting your address\u2026"}}));
  EXPECT_EQ(seen[4], (E{E::Registered{id, id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6)}}));
  EXPECT_EQ(seen[5], (E{E::Status{"Ready"}}));
}

TEST_F(EngineNet, ConnectErrorsReachTheUserAsMessages) {
  auto server = start_server();
  ASSERT_TRUE(server);
  TestEngine engine(test_config(server->url()));
  engine.registered();
  engine.send(EngineCommand::Connect{"12 345", std::nullopt});
  auto bad = engine.wait_for<E::Error>();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->message, "Enter a 9-digit address, like 123 456 789.");

  engine.send(EngineCommand::Connect{"999-999-999", std::nullopt});
  ASSERT_TRUE(engine.wait_status("Connecting\u2026"));
  auto offline = engine.wait_for<E::Error>();
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->message,
            "That address is not online. Check the number, and that Orvanel is open and ready on the other computer.");
  // A disconnect without a session still ends with session_ended.
  engine.send(EngineCommand::Disconnect{});
  auto ended = engine.wait_for<E::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "Disconnected");
}

// Host and viewer in one process: the viewer asks before it has its address (the request
// waits for registration), the host's user accepts, the peers cannot meet directly on plain
// loopback, so after 8 s both move to the relay and the pictures, the pointer and the
// disconnect travel through the service.
TEST_F(EngineNet, AcceptedSessionRunsOverTheRelayAndEndsForBoth) {
  auto server = start_server();
  ASSERT_TRUE(server);
  TestEngine host(test_config(server->url()));
  const std::string host_id = host.registered();
  ASSERT_FALSE(host_id.empty());

  TestEngine viewer(test_config(server->url()));
  viewer.send(EngineCommand::Connect{host_id.substr(0, 3) + " " + host_id.substr(3, 3) + " " + host_id.substr(6),
                                     std::string("pw-not-needed")});
  const std::string viewer_id = viewer.registered();
  ASSERT_TRUE(viewer.wait_status("Connecting\u2026"));

  auto incoming = host.wait_for<E::Incoming>();
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->from_display, viewer_id.substr(0, 3) + " " + viewer_id.substr(3, 3) + " " + viewer_id.substr(6));
  host.send(EngineCommand::AcceptSession{incoming->session_id});

  auto host_started = host.wait_for<E::SessionStarted>();
  auto viewer_started = viewer.wait_for<E::SessionStarted>();
  ASSERT_TRUE(host_started && viewer_started);
  EXPECT_EQ(host_started->role, Role::Host);
  EXPECT_EQ(viewer_started->role, Role::Viewer);
  auto recents = viewer.wait_for<E::Recents>([&](const E::Recents& r) { return !r.items.empty(); });
  ASSERT_TRUE(recents);
  EXPECT_EQ(recents->items.at(0).id, host_id);
  EXPECT_EQ(recents->items.at(0).password, std::optional<std::string>("pw-not-needed"));

  ASSERT_TRUE(viewer.wait_status("Using a relayed connection", 20s));
  ASSERT_TRUE(host.wait_status("Using a relayed connection", 20s));
  // Until the data channel opens, and after the switch, everything goes through the service.
  viewer.rewind();
  auto displays = viewer.wait_for<E::Displays>(nullptr, 20s);
  ASSERT_TRUE(displays);
  ASSERT_FALSE(displays->displays.empty());
  EXPECT_EQ(displays->displays[0].width, 1920u);
  auto frame = viewer.wait_for<E::Frame>([](const E::Frame& f) { return !f.data_b64.empty(); }, 20s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->mime, "image/jpeg");
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);
  EXPECT_EQ(frame->data_b64.rfind("/9j/", 0), 0u);  // a JPEG's first bytes

  // The viewer's pointer lands on the host's display; the host reports it back as the cursor.
  viewer.send(EngineCommand::SendInput{InputEvent{InputEvent::MouseMove{0.25f, 0.75f}}});
  auto cursor = viewer.wait_for<E::Cursor>(
      [](const E::Cursor& c) { return std::abs(c.x - 0.25f) < 0.01f && std::abs(c.y - 0.75f) < 0.01f; }, 20s);
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(test::pointer_reaches({480, 810}, std::chrono::seconds(10))) << "pointer at " << pointer_position().first;

  viewer.send(EngineCommand::Disconnect{});
  auto viewer_ended = viewer.wait_for<E::SessionEnded>();
  auto host_ended = host.wait_for<E::SessionEnded>();
  ASSERT_TRUE(viewer_ended && host_ended);
  EXPECT_EQ(viewer_ended->reason, "Disconnected");
  EXPECT_EQ(host_ended->reason, "The other computer disconnected.");
}

TEST_F(EngineNet, DeniedRequestTellsTheViewer) {
  auto server = start_server();
  ASSERT_TRUE(server);
  TestEngine host(test_config(server->url()));
  TestEngine viewer(test_config(server->url()));
  const std::string host_id = host.registered();
  viewer.registered();
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto incoming = host.wait_for<E::Incoming>();
  ASSERT_TRUE(incoming);
  host.send(EngineCommand::DenySession{incoming->session_id});
  auto error = viewer.wait_for<E::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "The other computer declined this session.");
  EXPECT_TRUE(viewer.collect<E::SessionStarted>(300ms).empty());
}

TEST_F(EngineNet, UnattendedAccessAcceptsOnlyTheRightPassword) {
  auto server = start_server();
  ASSERT_TRUE(server);
  TestEngine host(test_config(server->url()));
  TestEngine viewer(test_config(server->url()));
  const std::string host_id = host.registered();
  viewer.registered();

  host.send(EngineCommand::SetUnattended{true, std::nullopt});  // no password stored yet
  auto refused = host.wait_for<E::Error>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "Set a password before enabling unattended access.");
  host.send(EngineCommand::SetUnattended{true, std::string("open sesame")});
  auto on = host.wait_for<E::Unattended>([](const E::Unattended& u) { return u.enabled; });
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->has_password);
  ASSERT_TRUE(host.wait_status("Unattended access is on"));

  viewer.send(EngineCommand::Connect{host_id, std::string("open sesamE")});
  auto asked = host.wait_for<E::Incoming>();
  ASSERT_TRUE(asked);  // a wrong password goes to the user
  host.send(EngineCommand::DenySession{asked->session_id});
  ASSERT_TRUE(viewer.wait_for<E::Error>());

  viewer.send(EngineCommand::Connect{host_id, std::string("open sesame")});
  ASSERT_TRUE(viewer.wait_for<E::SessionStarted>());
  ASSERT_TRUE(host.wait_for<E::SessionStarted>());
  EXPECT_TRUE(host.collect<E::Incoming>(200ms).empty());

  // The host leaving ends the viewer's session with the service's reason.
  host.end();
  auto ended = viewer.wait_for<E::SessionEnded>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "The other computer went offline.");
}

// On the engine's own clock: the loss is seen at once, the first retry comes 1 s later and finds
// the port closed, the next one 5 s after that reaches the service again.
TEST_F(EngineNet, ReconnectsWhenTheServiceComesBack) {
  auto server = start_server();
  ASSERT_TRUE(server);
  const std::uint16_t port = server->port();
  auto clock = std::make_shared<async::TestClock>();
  const auto start = clock->now();
  TestEngine engine(test_config(server->url(), clock));
  engine.registered();
  server->stop();
  ASSERT_TRUE(engine.wait_status("Reconnecting\u2026"));
  ASSERT_TRUE(move_to(*clock, start + 1s)) << "no retry 1 s after the loss";
  ASSERT_TRUE(clock->wait_armed(start + 6s, 30s)) << "no retry 5 s after the failed one";
  EXPECT_TRUE(engine.collect<E::Registered>(0ms).empty()) << "registered with the service down";
  server = start_server({"--port", std::to_string(port)});
  ASSERT_TRUE(server);
  clock->advance(5s);
  EXPECT_TRUE(engine.wait_for<E::Registered>(nullptr, 20s));
  EXPECT_TRUE(engine.wait_status("Ready"));
}

TEST_F(EngineNet, ServiceDownAtStartIsReportedThenReached) {
  std::uint16_t port = 0;
  {
    auto probe = start_server();
    ASSERT_TRUE(probe);
    port = probe->port();
  }
  auto clock = std::make_shared<async::TestClock>();
  const auto start = clock->now();
  TestEngine engine(test_config(ws_url(port), clock));
  auto error = engine.wait_for<E::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, kReach);
  auto server = start_server({"--port", std::to_string(port)});
  ASSERT_TRUE(server);
  ASSERT_TRUE(move_to(*clock, start + 3s)) << "no retry 3 s after the failed start";
  EXPECT_TRUE(engine.wait_for<E::Registered>(nullptr, 20s));
  EXPECT_TRUE(engine.wait_status("Ready"));  // it follows the address
  const auto statuses = engine.statuses();
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], "Connecting\u2026");
  EXPECT_EQ(statuses[1], "Reconnecting\u2026");  // the retry 3 s later
}

// A new service URL: the old connection is closed at once (the old service sees this computer
// go offline, and nothing of it reaches the engine any more), the new one registers.
TEST_F(EngineNet, ANewServiceUrlMovesTheEngineOver) {
  auto first = start_server();
  auto second = start_server();
  ASSERT_TRUE(first && second);
  TestEngine engine(test_config(first->url()));
  const std::string old_id = engine.registered();
  TestEngine watcher(test_config(first->url()));
  watcher.registered();
  engine.send(EngineCommand::SetServerUrl{second->url()});
  ASSERT_TRUE(engine.wait_status("Connecting\u2026"));
  ASSERT_TRUE(engine.wait_status("Getting your address\u2026"));
  ASSERT_TRUE(engine.wait_for<E::Registered>());
  ASSERT_TRUE(engine.wait_status("Ready"));
  // The watcher asks the first service for the old address through a session request.
  watcher.send(EngineCommand::Connect{old_id, std::nullopt});
  auto error = watcher.wait_for<E::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "That address is not online. Check the number, and that Orvanel is open and ready on the other computer.");
  EXPECT_TRUE(engine.collect<E::Status>(1500ms).empty());  // no "Reconnecting…" from the old link
}

TEST_F(EngineNet, EndsWhenTheShellLetsGoWithoutAnEvent) {
  auto server = start_server();
  ASSERT_TRUE(server);
  TestEngine engine(test_config(server->url()));
  engine.registered();
  engine.skip_to_end();
  engine.end();
  EXPECT_TRUE(engine.wait_finished(3s));
  EXPECT_TRUE(engine.collect<E::SessionEnded>(100ms).empty());
}

}  // namespace
}  // namespace orvanel_core::engine::testing
