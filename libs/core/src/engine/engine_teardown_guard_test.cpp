// A session whose host has a data-channel send stuck in its SCTP association, with host and
// viewer engines in a private network namespace (a veth pair gives ICE an address) and the real
// connection service on its loopback. The host sends its pictures at its highest quality while
// its screen keeps changing, and every packet between the peers is dropped: the association's
// send buffer fills with pictures nobody acknowledges, and sctpenc keeps retrying the send it
// has. Ending such a session must neither hang the host nor leave its pipeline behind: both
// sides leave within their times, each peer connection stops, and the next session works.

#include <cstdlib>
#include <thread>

#include "orvanel_core_test/capture/screen_painter.hpp"
#include "orvanel_core_test/engine/engine_network.hpp"
#include "orvanel_core_test/log/captured_log.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::messages::InputEvent;

const bool isolated = isolate_network(true);

class TeardownGuard : public EngineNetwork {
 protected:
  void SetUp() override {
    log::set_sink(lines);
    ASSERT_NO_FATAL_FAILURE(EngineNetwork::SetUp());
    if (IsSkipped()) return;
    host = join(host_clock);
    viewer = join(viewer_clock);
    ASSERT_FALSE(HasFailure());
  }
  void TearDown() override { log::set_sink(nullptr); }

  std::shared_ptr<log::CapturedLog> lines = std::make_shared<log::CapturedLog>();
  std::unique_ptr<TestEngine> host;
  std::unique_ptr<TestEngine> viewer;
};

// The viewer's packets vanish while the host sends a changing screen at High, until the host's
// data channel has backed up behind the send sctpenc keeps retrying. Then one side ends the
// session: it leaves at once and its loop answers; the other learns the end from the service.
// Each side's peer connection stops within its close limit, the host's with a send that was
// still waiting in its association, and with the network back the next session works.
TEST_F(TeardownGuard, ABlockedAssociationLetsBothSidesLeaveAndTheNextSessionWorks) {
  struct Case {
    const char* name;
    bool host_ends;
  };
  ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
  for (const Case c : {Case{"the host ends it", true}, Case{"the viewer ends it", false}}) {
    SCOPED_TRACE(c.name);
    const std::size_t backed_up = lines->count("has held over 4 MiB unsent");
    const std::size_t stopped = lines->count("a peer connection stopped");
    const std::size_t flushed = lines->count("still waiting in the SCTP association: flushed");
    viewer->send(EngineCommand::SendInput{InputEvent{InputEvent::SetQuality{"high"}}});
    ASSERT_TRUE(viewer->wait_for<E::Frame>(nullptr, 5s));
    {
      // 240 blocks each round: each of the host's pictures differs from the last, small enough
      // to go on the data channel.
      orvanel_test::ScreenPainter painter(240, 7, 300s);
      std::this_thread::sleep_for(300ms);  // the painter's first blocks, or its failure
      ASSERT_TRUE(painter.ok()) << "no connection to the test's X server";
      ASSERT_EQ(std::system(ORVANEL_DROP_DIRECT_SCRIPT), 0);
      // The association's send buffer fills first; then the data channel's queue behind the
      // send that sctpenc retries, until the channel holds over 4 MiB for 3 s.
      const auto dropped = Clock::now();
      ASSERT_EQ(lines->wait_count("has held over 4 MiB unsent", backed_up + 1, 240s), backed_up + 1)
          << "the host's data channel took it all";
      std::printf("%s: the host's data channel backed up %lld s after the drop\n", c.name,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - dropped).count()));
      EXPECT_LT(command_round_trip(*host).count(), 500);

      TestEngine& ender = c.host_ends ? *host : *viewer;
      TestEngine& other = c.host_ends ? *viewer : *host;
      ender.skip_to_end();
      other.skip_to_end();
      const auto pressed = Clock::now();
      ender.send(EngineCommand::Disconnect{});
      ASSERT_TRUE(ender.wait_for<E::SessionEnded>(nullptr, 1s)) << "the side that pressed Disconnect waited on its close";
      EXPECT_LT(command_round_trip(ender).count(), 3000) << "its loop waited on the close";
      ASSERT_TRUE(other.wait_for<E::SessionEnded>(nullptr, 5s)) << "the other side stayed in the session";
      EXPECT_LT(Clock::now() - pressed, 5s);
      EXPECT_LT(command_round_trip(other).count(), 3000) << "its loop waited on the close";
    }
    // The host's close found a send still waiting in its association (else this test reaches
    // nothing of what it is about), and both pipelines stopped within the close limit.
    EXPECT_EQ(lines->wait_count("a peer connection stopped", stopped + 2, 10s), stopped + 2)
        << "a peer connection did not stop";
    EXPECT_EQ(lines->count("did not stop within"), 0u);
    EXPECT_GT(lines->count("still waiting in the SCTP association: flushed"), flushed)
        << "no send was blocked in the host's association";

    ASSERT_EQ(std::system("tc qdisc del dev lo clsact"), 0);
    ASSERT_NO_FATAL_FAILURE(start_direct_session(*host, *viewer));
  }
}

}  // namespace
}  // namespace orvanel_core::engine::testing
