// Many connections sending large relay frames at once: only some of the service's threads fill
// them at a time, and every frame still arrives whole and in order, however many wait their
// turn or stop halfway.

#include "fixture.hpp"
#include "test_scale.hpp"

#include <thread>

namespace orvanel_server_test {
namespace {

constexpr std::uint8_t kInput = 3;  // a kind the service never drops

// A payload of `size` bytes that names its session and number all through.
std::string numbered_payload(int session, int number, std::size_t size) {
  const std::string mark = "<" + std::to_string(session) + ":" + std::to_string(number) + ">";
  std::string p;
  p.reserve(size + mark.size());
  while (p.size() < size) p += mark;
  p.resize(size);
  return p;
}

struct Pair {
  Node host, viewer;
  std::string sid;
};

class LargeFramesTest : public ServiceTest {
 protected:
  std::vector<Pair> pairs(int n) {
    std::vector<Pair> out(static_cast<std::size_t>(n));
    for (auto& p : out) {
      p.host = join();
      p.viewer = join();
      p.sid = live_session(p.viewer, p.host);
      EXPECT_FALSE(p.sid.empty());
    }
    return out;
  }
};

TEST_F(LargeFramesTest, FramesFilledByManyConnectionsAtOnceArriveWholeAndInOrder) {
  // More senders than the service has threads, each sending 2 MiB frames flat out.
  constexpr int kSessions = 12, kFrames = 3;
  constexpr std::size_t kSize = 2 << 20;
  auto ps = pairs(kSessions);
  ASSERT_FALSE(HasFailure());
  std::atomic<int> failed{0};
  std::vector<std::jthread> senders;  // joined on every way out, a failed check's too
  for (int s = 0; s < kSessions; ++s) {
    senders.emplace_back([&, s] {
      auto& p = ps[static_cast<std::size_t>(s)];
      for (int i = 0; i < kFrames; ++i)
        if (!p.host->send_binary(relay_frame(kInput, p.sid, numbered_payload(s, i, kSize)))) ++failed;
    });
  }
  for (int s = 0; s < kSessions; ++s) {
    auto& p = ps[static_cast<std::size_t>(s)];
    for (int i = 0; i < kFrames; ++i) {
      auto f = p.viewer->next(orvanel_test::scaled(20s));
      ASSERT_TRUE(f && !f->text) << "session " << s << " frame " << i;
      auto frame = orvanel_protocol::media::unpack_relay(orvanel_protocol::media::as_bytes(f->data));
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->session_id, p.sid);
      EXPECT_TRUE(orvanel_protocol::media::as_text(frame->payload) == numbered_payload(s, i, kSize))
          << "session " << s << " frame " << i << " arrived changed";
    }
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(failed, 0);
}

TEST_F(LargeFramesTest, SendersStoppedHalfwayThroughAFrameDoNotHoldUpOthers) {
  // Ten senders stop in the middle of a 6 MiB frame, more than the threads that may fill frames.
  auto stalled = pairs(10);
  auto ps = pairs(1);
  ASSERT_FALSE(HasFailure());
  for (auto& p : stalled) {
    ASSERT_TRUE(p.host->send_fragment(relay_frame(kInput, p.sid, std::string(3 << 20, 's')), false));
    ASSERT_TRUE(p.viewer->send_fragment(relay_frame(kInput, p.sid, std::string(3 << 20, 's')), false));
  }
  // A whole frame of another session still goes through, and so does a message.
  const std::string payload = numbered_payload(0, 0, 2 << 20);
  ASSERT_TRUE(ps[0].host->send_binary(relay_frame(kInput, ps[0].sid, payload)));
  auto f = ps[0].viewer->next(20s);
  ASSERT_TRUE(f && !f->text);
  auto frame = orvanel_protocol::media::unpack_relay(orvanel_protocol::media::as_bytes(f->data));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(orvanel_protocol::media::as_text(frame->payload) == payload);
  Node late = join();
  EXPECT_FALSE(late.id.empty());
  // The stopped frames end, and arrive.
  for (auto& p : stalled) {
    ASSERT_TRUE(p.host->send_fragment("", true));
    ASSERT_TRUE(p.viewer->send_fragment("", true));
  }
  for (auto& p : stalled) {
    for (Node* n : {&p.viewer, &p.host}) {
      auto g = (*n)->next(20s);
      ASSERT_TRUE(g && !g->text);
      EXPECT_EQ(g->data.size(), 3 + p.sid.size() + (3u << 20));
    }
  }
}

}  // namespace
}  // namespace orvanel_server_test
