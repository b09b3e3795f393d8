// Sessions whose service or network goes away under them, with host and viewer engines in a
// private network namespace (a veth pair gives ICE an address) and the real connection service
// on its loopback: whoever ends such a session, both sides leave it in time, and the next
// session works. The engines' deadlines run on clocks of the test's own.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <cstdlib>

#include "orvanel_core_test/log/captured_log.hpp"
#include "orvanel_core_test/engine/engine_network.hpp"
#include "orvanel_core_test/engine/service_links.hpp"
#include "test_scale.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::messages::InputEvent;
using orvanel_test::scaled;

const bool isolated = isolate_network(true);
constexpr const char* kLost = "The connection to the other computer was lost.";
// The veth addresses, whose packets the direct path's drop makes vanish.
const std::vector<std::string> kVanishing{proc_net_address("127.0.0.2"), proc_net_address("127.0.0.3")};

// What a side does at once (answer a command, leave a session it ends) takes it a few
// milliseconds: a second is what a user still takes for at once, and less than the 2 s that a
// peer connection's close, which nobody waits on, may take.
const auto kAtOnce = scaled(1s);
const long long kAnsweredMs = std::chrono::duration_cast<std::chrono::milliseconds>(kAtOnce).count();

// No error event since the last match carries a text the service wrote.
void expect_no_raw_service_text(TestEngine& engine) {
  for (const auto& e : engine.collect<E::Error>(0ms)) {
    EXPECT_EQ(e.message.find("not a member"), std::string::npos) << e.message;
  }
}

// Waits until `engine` reports that its session ended, its clock moving on half a second at a
// time. The peer's close of the data channel arms the grace a side gives a closed session (none
// when the service no longer knows the session). A loaded machine can stop the closing side's
// pipeline before its close went out: the keep-alives then find the peer silent, and the
// session ends as lost all the same once the silence limit has passed.
std::optional<E::SessionEnded> ended_as_time_moves(TestEngine& engine, async::TestClock& clock) {
  for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
    if (auto ended = engine.wait_for<E::SessionEnded>(nullptr, 20ms)) return ended;
    clock.advance(500ms);
  }
  return std::nullopt;
}

class SessionLoss : public EngineNetwork {
 protected:
  void SetUp() override {
    EngineNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    log::set_sink(lines);
    host = join(host_clock);
    viewer = join(viewer_clock);
    ASSERT_FALSE(HasFailure()) << "an engine did not register";
  }

  // Stops the service and starts it again on its port; both engines register again. Each side
  // retries 1 s after it saw the loss, finds the port closed, and reaches the service 5 s later.
  void restart_service() {
    const std::uint16_t port = server->port();
    host->skip_to_end();
    viewer->skip_to_end();
    server->stop();
    earlier_service_logs += server->log();
    for (auto* clock : {host_clock.get(), viewer_clock.get()}) {
      const auto lost = clock->now();
      ASSERT_TRUE(move_to(*clock, lost + 1s)) << "no retry 1 s after the loss";
      ASSERT_TRUE(clock->wait_armed(lost + 6s, 30s)) << "no retry 5 s after the failed one";
    }
    ASSERT_TRUE(host->wait_status("Reconnecting\u2026", 10s));
    std::string error;
    server = ServerProcess::start({"--port", std::to_string(port)}, &error);
    ASSERT_TRUE(server) << error;
    host_clock->advance(5s);
    viewer_clock->advance(5s);
    ASSERT_TRUE(host->wait_for<E::Registered>(nullptr, 30s));
    ASSERT_TRUE(viewer->wait_for<E::Registered>(nullptr, 30s));
  }

  // The host presses Disconnect: it leaves at once, without waiting on the close, and the
  // viewer learns it within 5 s.
  void end_from_host() {
    host->skip_to_end();
    viewer->skip_to_end();
    const auto pressed = Clock::now();
    host->send(EngineCommand::Disconnect{});
    ASSERT_TRUE(host->wait_for<E::SessionEnded>(nullptr, kAtOnce));
    EXPECT_LT(command_round_trip(*host).count(), kAnsweredMs) << "the host's loop waited on the close";
    ASSERT_TRUE(viewer->wait_for<E::SessionEnded>(nullptr, scaled(5s)));
    EXPECT_LT(Clock::now() - pressed, scaled(5s));
  }

  // A test that made the direct path vanish and stopped half-way leaves the network whole for
  // the next. A failed one shows what the engines and the service logged.
  void TearDown() override {
    (void)std::system("tc qdisc del dev lo clsact 2>/dev/null");
    host.reset();
    viewer.reset();
    log::set_sink(nullptr);
    if (!HasFailure()) return;
    std::fprintf(stderr, "the engines' log:\n%s\nthe service's log:\n%s%s\n", lines->text().c_str(),
                 earlier_service_logs.c_str(), server ? server->log().c_str() : "");
  }

  std::unique_ptr<TestEngine> host;
  std::unique_ptr<TestEngine> viewer;
  std::shared_ptr<log::CapturedLog> lines = std::make_shared<log::CapturedLog>();
  std::string earlier_service_logs;  // of the services that restart_service stopped
};

// The service restarts during a direct session, which goes on; then one side ends it. That side
// leaves at once and shows nothing of the service's answer; the other learns it from the peer
// connection (its closed data channel, or else its silence). Both are then ready for the next
// session, which works.
TEST_F(SessionLoss, EitherSideEndsASessionTheRestartedServiceNoLongerKnows) {
  struct Case {
    const char* name;
    bool host_ends;
  };
  for (const Case c : {Case{"the viewer ends it", false}, Case{"the host ends it", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
    ASSERT_NO_FATAL_FAILURE(restart_service());
    ASSERT_TRUE(viewer->wait_for<E::Frame>(nullptr, 5s)) << "the direct session stopped with the service";

    TestEngine& ender = c.host_ends ? *host : *viewer;
    TestEngine& other = c.host_ends ? *viewer : *host;
    async::TestClock& other_clock = c.host_ends ? *viewer_clock : *host_clock;
    ender.skip_to_end();
    other.skip_to_end();
    ender.send(EngineCommand::Disconnect{});
    ASSERT_TRUE(ender.wait_for<E::SessionEnded>(nullptr, 5s)) << "the side that pressed Disconnect stayed";
    auto ended = ended_as_time_moves(other, other_clock);
    ASSERT_TRUE(ended) << "the other side stayed in the session";
    EXPECT_EQ(ended->reason, kLost);
    // The service's answer to the disconnect (it does not know the session) shows nowhere.
    std::this_thread::sleep_for(1s);
    ender.rewind();
    other.rewind();
    expect_no_raw_service_text(ender);
    expect_no_raw_service_text(other);
    EXPECT_LT(command_round_trip(*host).count(), kAnsweredMs);

    ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
    viewer->send(EngineCommand::Disconnect{});
    ASSERT_TRUE(viewer->wait_for<E::SessionEnded>(nullptr, kAtOnce));
    auto normal = host->wait_for<E::SessionEnded>(nullptr, 5s);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->reason, "The other computer disconnected.");
  }
}

// The direct path vanishes (every packet between the peers dropped) while the host sends at its
// highest quality and the viewer still answers through the service: the host stays responsive
// while its sends go nowhere, and it soon takes the session to the relay, where the viewer's
// pictures go on. Its own Disconnect then
// ends the session at once (no close waits on the stuck association); the viewer learns it from
// the service. With the network back, the next session works.
TEST_F(SessionLoss, AHostWhoseViewerVanishesMovesToTheRelayAndEndsWithoutWaiting) {
  ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
  viewer->send(EngineCommand::SendInput{InputEvent{InputEvent::SetQuality{"high"}}});
  ASSERT_TRUE(viewer->wait_for<E::Frame>(nullptr, 5s));
  const std::size_t before = host->seen().size();
  ASSERT_EQ(std::system(ORVANEL_DROP_DIRECT_SCRIPT), 0);
  const auto dropped = Clock::now();
  // Within 20 s of the engines' time (their keep-alive periods, the viewer's first) the host
  // gives up the direct path, answering all along. What the viewer sent through the service in
  // a step reaches the host before the host's time moves on.
  bool relayed = false;
  for (int step = 0; !relayed && step < 10; ++step) {
    viewer_clock->advance(2s);
    EXPECT_LT(command_round_trip(*viewer).count(), kAnsweredMs);
    ASSERT_TRUE(service_links_drained(kVanishing)) << "what the viewer sent through the service never arrived";
    host_clock->advance(2s);
    EXPECT_LT(command_round_trip(*host).count(), kAnsweredMs);
    const auto& events = host->seen();
    for (std::size_t i = before; i < events.size(); ++i)
      if (auto* st = std::get_if<E::Status>(&events[i].value)) relayed |= st->text == "Using a relayed connection";
  }
  ASSERT_TRUE(relayed) << "the host stayed on the direct path of a viewer that is gone";
  for (std::size_t i = before; i < host->seen().size(); ++i)
    EXPECT_FALSE(std::holds_alternative<E::SessionEnded>(host->seen()[i].value)) << "the session ended";
  std::printf("the viewer's network vanished: the host moved to the relay after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped).count()));
  // The viewer, still on the service, shows the host's pictures again through it.
  viewer->skip_to_end();
  ASSERT_TRUE(viewer->wait_for<E::Frame>(nullptr, 10s)) << "no pictures over the relay";
  ASSERT_NO_FATAL_FAILURE(end_from_host());

  ASSERT_EQ(std::system("tc qdisc del dev lo clsact"), 0);
  ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
}

// The direct path vanishes while the host sends at its highest quality and nobody moves the
// engines' time: for ten seconds the host's pictures go into a data channel nobody acknowledges
// (until the channel refuses them at its limit). The host then ends the session, and the viewer
// learns it from the service: both leave at once, each side's peer connection stops (none is
// left stuck on its thread), and with the network back the next session works.
TEST_F(SessionLoss, SendsIntoAVanishedPathLetBothSidesLeaveAndTheNextSessionWorks) {
  ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
  viewer->send(EngineCommand::SendInput{InputEvent{InputEvent::SetQuality{"high"}}});
  ASSERT_TRUE(viewer->wait_for<E::Frame>(nullptr, 5s));
  ASSERT_EQ(std::system(ORVANEL_DROP_DIRECT_SCRIPT), 0);
  // Ten seconds of sends with nothing back: by then far more than the association takes waits.
  ASSERT_EQ(lines->wait_count("has not answered for 10 s of sending", 1, 60s), 1u) << "the host stopped sending";
  EXPECT_LT(command_round_trip(*host).count(), kAnsweredMs);
  ASSERT_NO_FATAL_FAILURE(end_from_host());
  EXPECT_EQ(lines->wait_count("a peer connection stopped", 2, 10s), 2u) << "a peer connection did not stop";
  EXPECT_EQ(lines->count("did not stop within"), 0u);
  EXPECT_LT(command_round_trip(*viewer).count(), kAnsweredMs);

  ASSERT_EQ(std::system("tc qdisc del dev lo clsact"), 0);
  ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
}

// A Connect made while the service is out of reach during a live session waits beside the
// loop: the session's pictures go on, and the loop answers at once.
TEST_F(SessionLoss, ConnectDuringAServiceLossLeavesTheLiveSessionAlone) {
  ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
  const std::uint16_t port = server->port();
  const auto lost = viewer_clock->now();
  server->stop();
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), port});  // never accepts
  ASSERT_TRUE(move_to(*viewer_clock, lost + 1s)) << "no retry 1 s after the loss";
  ASSERT_TRUE(viewer->wait_status("Reconnecting\u2026", 10s));
  ASSERT_TRUE(viewer_clock->wait_armed(lost + 11s, 30s)) << "the reconnect has no 10 s limit";
  viewer->send(EngineCommand::Connect{"123456789", std::nullopt});
  // Right behind the Connect, the loop answers (a Connect that waited inside the loop for the
  // service would hold everything while the viewer's time stands still), and the session's
  // pictures keep coming while the reconnect waits on its limit.
  command_round_trip(*viewer);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    viewer->skip_to_end();
    EXPECT_TRUE(viewer->wait_for<E::Frame>(nullptr, 10s)) << "pictures stopped";
    command_round_trip(*viewer);
  }
}

}  // namespace
}  // namespace orvanel_core::engine::testing
