// The relay with many pairs at once, spread over the service's I/O threads: every frame reaches
// the other side of its own session once, in the order sent, both ways.

#include "fixture.hpp"

#include <thread>

namespace orvanel_server_test {
namespace {

namespace media = orvanel_protocol::media;

class RelayTest : public ServiceTest {
 protected:
  void SetUp() override { start_server({"--threads", "4"}); }
};

struct Pair {
  Node host;
  Node viewer;
  std::string sid;
  int to_viewer = 0;  // frames received so far each way
  int to_host = 0;
};

// "<pair> <direction> <number>" and a filler whose length follows the number, so that frames
// of many sizes, some over one read piece, travel at once.
std::string numbered(int pair, char way, int n) {
  std::string p = std::to_string(pair) + " " + way + " " + std::to_string(n) + " ";
  p.append(static_cast<std::size_t>((n * 7919) % 3000 + (n % 50 == 0 ? 70000 : 0)), 'x');
  return p;
}

// Reads what has come for one side of a pair, checking each frame is the next one expected.
void take(WsClient& ws, const Pair& pair, int index, char way, int& received, std::chrono::milliseconds wait) {
  while (auto f = ws.next(wait)) {
    wait = std::chrono::milliseconds(0);
    ASSERT_FALSE(f->text) << "unexpected message " << f->data;
    auto frame = media::unpack_relay(media::as_bytes(f->data));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->session_id, pair.sid);
    const std::string_view payload(reinterpret_cast<const char*>(frame->payload.data()), frame->payload.size());
    const std::string expected = numbered(index, way, received);
    ASSERT_TRUE(payload == expected) << "got \"" << payload.substr(0, 16) << "...\" (" << payload.size()
                                     << " bytes) where \"" << expected.substr(0, 16) << "...\" ("
                                     << expected.size() << " bytes) was next";
    ++received;
  }
}

TEST_F(RelayTest, ManyPairsAcrossThreadsGetEveryFrameOnceInOrder) {
  constexpr int kPairs = 48;
  constexpr int kFrames = 400;
  constexpr int kWorkers = 4;
  std::vector<Pair> pairs(kPairs);
  for (auto& p : pairs) {
    p.host = join();
    p.viewer = join();
    ASSERT_TRUE(p.host.ws && p.viewer.ws && !p.host.id.empty() && !p.viewer.id.empty());
    p.sid = live_session(p.viewer, p.host);
    ASSERT_FALSE(p.sid.empty());
  }
  // Each worker drives its share of the pairs: one frame each way per pair in turn, reading
  // what has come meanwhile, so that the service relays for all of them at once.
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int n = 0; n < kFrames; ++n) {
        for (int i = w; i < kPairs; i += kWorkers) {
          Pair& p = pairs[static_cast<std::size_t>(i)];
          ASSERT_TRUE(p.host->send_binary(relay_frame(media::KIND_META, p.sid, numbered(i, 'v', n))));
          ASSERT_TRUE(p.viewer->send_binary(relay_frame(media::KIND_INPUT, p.sid, numbered(i, 'h', n))));
          take(*p.viewer.ws, p, i, 'v', p.to_viewer, std::chrono::milliseconds(0));
          take(*p.host.ws, p, i, 'h', p.to_host, std::chrono::milliseconds(0));
        }
      }
      const auto end = std::chrono::steady_clock::now() + 60s;
      for (int i = w; i < kPairs; i += kWorkers) {
        Pair& p = pairs[static_cast<std::size_t>(i)];
        while ((p.to_viewer < kFrames || p.to_host < kFrames) && std::chrono::steady_clock::now() < end) {
          take(*p.viewer.ws, p, i, 'v', p.to_viewer, std::chrono::milliseconds(20));
          take(*p.host.ws, p, i, 'h', p.to_host, std::chrono::milliseconds(20));
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  for (int i = 0; i < kPairs; ++i) {
    EXPECT_EQ(pairs[static_cast<std::size_t>(i)].to_viewer, kFrames) << "pair " << i;
    EXPECT_EQ(pairs[static_cast<std::size_t>(i)].to_host, kFrames) << "pair " << i;
  }
  // Nothing more comes: no frame twice, none of another session.
  for (auto& p : pairs) {
    expect_silence(*p.viewer.ws, 0ms);
    expect_silence(*p.host.ws, 0ms);
  }
  const std::string log = server_->log();
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
  EXPECT_EQ(log.find("ThreadSanitizer"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvanel_server_test
