// A viewer engine under Xvfb, on the real connection service, against a scripted host that
// floods it over the relay as fast as the service takes it: with 4K H.264 pictures, or with
// cursor positions. The viewer keeps answering its commands and its memory stays bounded: it
// decodes beside its loop, one picture at a time, dropping what it cannot keep up with, and it
// tells the page only the newest cursor positions.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_core_test/encode/test_stream.hpp"
#include "orvanel_core_test/engine/engine_network.hpp"
#include "orvanel_core/encode/h264_encoder.hpp"
#include "orvanel_protocol/messages/session_meta.hpp"
#include "orvanel_protocol_test/peak_allocations.hpp"
#include "test_scale.hpp"

namespace orvanel_core::engine::testing {
namespace {

namespace alloc = orvanel_protocol::peak_allocations;
using orvanel_test::scaled;
using orvanel_test::scaled_memory;

const bool isolated = isolate_network();

// The viewer's loop answers a command within a second while it works through a flood: it takes
// a few milliseconds, and a second is what a user still takes for at once.
const long long kAnsweredMs = scaled(1000ms).count();
// The same during the cursor flood, which keeps the service, the sender and the viewer busy on
// the same processors: 10-200 ms on quiet cores, up to 1.06 s seen on 2 busy ones. The viewer of
// 16ca348 answered after 5 s during this flood.
const long long kAnsweredInCursorFloodMs = scaled(2500ms).count();

// The resident size of this process in KiB; -1 when unknown.
long long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// Thirty 4K pictures of a moving desktop: an IDR picture, then pictures that refer to it.
std::vector<std::string> pictures_4k() {
  auto encoder = encode::H264VideoEncoder::create({15.0f, 8'000'000});
  EXPECT_TRUE(encoder);
  std::vector<std::string> out;
  if (!encoder) return out;
  for (std::uint32_t i = 0; i < 30; ++i) {
    auto unit = (*encoder)->encode(orvanel_test::synthetic_frame(3840, 2160, i));
    EXPECT_TRUE(unit);
    if (!unit) break;
    const auto& data = std::get<encode::EncodedFrame::H264>(unit->value).data;
    out.emplace_back(data.begin(), data.end());
  }
  return out;
}

// A viewer engine in a session with a scripted host on the real service: the host's side is a
// plain service client that sends whatever relay frames the test gives it.
class HostileHost : public EngineNetwork {
 protected:
  void SetUp() override {
    EngineNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    viewer_engine = join();
    std::string host_id;
    ws = scripted_peer("hostile-host", &host_id);
    ASSERT_TRUE(ws);
    sid = accepted_by_scripted_host(*ws, *viewer_engine, host_id);
    ASSERT_FALSE(sid.empty());
    const msg::SessionMeta meta{3840, 2160, 3840, 2160, "h264", {{0, "screen", 3840, 2160, true}}, 0};
    ASSERT_TRUE(ws->send_binary(relay_frame(media::KIND_META, sid, meta.serialize())));
  }

  std::unique_ptr<TestEngine> viewer_engine;
  std::unique_ptr<WsClient> ws;
  std::string sid;
};

TEST_F(HostileHost, AFloodOf4kPicturesLeavesTheViewerResponsiveAndBounded) {
  const auto units = pictures_4k();
  ASSERT_EQ(units.size(), 30u);
  TestEngine& viewer = *viewer_engine;
  ASSERT_TRUE(ws->send_binary(relay_frame(media::KIND_H264, sid, units[0])));
  ASSERT_TRUE(viewer.wait_for<E::Frame>(nullptr, 15s)) << "the first picture never showed";
  (void)command_round_trip(viewer);

  // 1,500 pictures in a burst, then the viewer is asked to answer while it works through them.
  // The pictures it shows are taken and let go of at once, as the window does with them, so
  // what the measure holds is the engine's own.
  std::vector<std::string> frames;
  for (const auto& unit : units) frames.push_back(relay_frame(media::KIND_H264, sid, unit));
  viewer.forget();
  std::size_t shown = 0;
  const auto let_go = [&] {  // counts the pictures shown, then lets go of every event
    for (const auto& e : viewer.seen()) shown += std::holds_alternative<E::Frame>(e.value);
    viewer.forget();
  };
  const long long base = alloc::start_peak();
  const long long rss_before = rss_kib();
  long long rss_peak = rss_before;
  std::atomic<bool> sent_all{false}, send_failed{false};
  std::thread sender([&] {
    for (int i = 0; i < 1500 && !send_failed; ++i) {
      if (!ws->send_binary(frames[static_cast<std::size_t>(i) % frames.size()])) send_failed = true;
    }
    sent_all = true;
  });
  std::vector<long long> answers;
  for (int i = 0; i < 5; ++i) {
    answers.push_back(command_round_trip(viewer).count());
    let_go();
  }
  while (!sent_all) {
    let_go();
    rss_peak = std::max(rss_peak, rss_kib());
    std::this_thread::sleep_for(5ms);
  }
  sender.join();
  ASSERT_FALSE(send_failed) << "the service stopped taking the pictures";
  for (long long ms : answers) EXPECT_LT(ms, kAnsweredMs) << "the viewer's loop waited behind the pictures";
  std::printf("flood of 1,500 4K pictures: command answered in %lld %lld %lld %lld %lld ms\n", answers[0], answers[1],
              answers[2], answers[3], answers[4]);
  // Past the flood the viewer has caught up: pictures stop soon after the last one came.
  const auto quiet_by = Clock::now() + 30s;
  auto last_picture = Clock::now();
  while (Clock::now() - last_picture < 1s && Clock::now() < quiet_by) {
    const std::size_t before = shown;
    std::this_thread::sleep_for(10ms);
    let_go();
    rss_peak = std::max(rss_peak, rss_kib());
    if (shown != before) last_picture = Clock::now();
  }
  EXPECT_GE(Clock::now() - last_picture, 1s) << "still working through the flood after 30 s";
  std::printf("flood of 1,500 4K pictures: %zu shown, memory peak %.1f MiB over the start\n", shown,
              static_cast<double>(alloc::peak_since(base)) / (1 << 20));
  // The flood is 1,500 pictures of 0.2-0.5 MB: kept, they would take several hundred MiB. The
  // bound is generous; the goal (64 MiB) and the figures are in the benchmarks' README.
  EXPECT_LT(alloc::peak_since(base), 128LL << 20) << "the flood was kept in memory";
  EXPECT_LT(command_round_trip(viewer).count(), kAnsweredMs);
  // What the process grew by (the decoder's pictures included, which operator new does not
  // see) stays under 64 MiB, and goes back once the session ends.
  std::printf("flood of 1,500 4K pictures: resident %lld KiB before, %lld KiB at most (+%.1f MiB)\n", rss_before,
              rss_peak, static_cast<double>(rss_peak - rss_before) / 1024);
  EXPECT_LT(rss_peak - rss_before, scaled_memory(64LL << 10)) << "the viewer grew too much during the flood";
  ws.reset();  // the host goes: the service ends the session
  ASSERT_TRUE(viewer.wait_for<E::SessionEnded>(nullptr, 30s));
  long long rss_after = rss_kib();
  const long long stays_kib = scaled_memory(8LL << 10);
  for (const auto until = Clock::now() + 10s; rss_after - rss_before > stays_kib && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    rss_after = rss_kib();
  }
  std::printf("flood of 1,500 4K pictures: resident %lld KiB after the session\n", rss_after);
  EXPECT_LT(rss_after - rss_before, stays_kib) << "the flood's memory stayed after the session";
}

// 20,000 input events from the host, which no viewer takes: each is dropped unread, and the
// viewer answers its commands meanwhile.
TEST_F(HostileHost, AFloodOfInputFramesFromTheHostCostsTheViewerLittle) {
  TestEngine& viewer = *viewer_engine;
  const std::string key = R"({"type":"key_down","code":"KeyA","key":"a"})";
  const std::string frame = relay_frame(media::KIND_INPUT, sid, key);
  viewer.skip_to_end();
  ws->set_write_limit(60s);
  std::atomic<bool> sent_all{false}, send_failed{false};
  std::thread sender([&] {
    for (int i = 0; i < 20'000 && !send_failed; ++i) send_failed = !ws->send_binary(frame);
    sent_all = true;
  });
  std::vector<long long> answers;
  while (!sent_all) answers.push_back(command_round_trip(viewer).count());
  sender.join();
  ASSERT_FALSE(send_failed) << "the service stopped taking the frames";
  answers.push_back(command_round_trip(viewer).count());
  const long long slowest = *std::max_element(answers.begin(), answers.end());
  std::printf("flood of 20,000 input frames: %zu commands answered, the slowest in %lld ms\n", answers.size(), slowest);
  EXPECT_LT(slowest, kAnsweredMs) << "the viewer's loop waited behind the frames";
  viewer.rewind();
  EXPECT_FALSE(viewer.wait_for<E::SessionEnded>(nullptr, 0ms)) << "the session ended";
}

// 100,000 cursor positions in a burst: the viewer answers its commands meanwhile, and the page
// is told far fewer positions than came, the newest last.
TEST_F(HostileHost, AFloodOfCursorPositionsReachesThePageCoalescedToTheNewest) {
  TestEngine& viewer = *viewer_engine;
  constexpr int kPositions = 100'000;
  const auto position = [](int i) { return static_cast<float>(i) / kPositions; };
  std::vector<std::string> frames;
  frames.reserve(kPositions);
  for (int i = 1; i <= kPositions; ++i) {
    const std::string json = "{\"x\":" + std::to_string(position(i)) + ",\"y\":0.5}";
    frames.push_back(relay_frame(media::KIND_CURSOR, sid, json));
  }
  viewer.skip_to_end();
  // The service relays as fast as it can, but a slow build (the sanitizers) on a loaded machine
  // may take seconds to free room in the socket for the next position: only a minute without
  // room counts as the service no longer taking them.
  ws->set_write_limit(60s);
  std::atomic<bool> sent_all{false}, send_failed{false};
  std::thread sender([&] {
    for (const auto& frame : frames) {
      if (!ws->send_binary(frame)) {
        send_failed = true;
        break;
      }
    }
    sent_all = true;
  });
  std::vector<long long> answers;
  while (!sent_all) answers.push_back(command_round_trip(viewer).count());
  sender.join();
  ASSERT_FALSE(send_failed) << "the service stopped taking the positions";
  answers.push_back(command_round_trip(viewer).count());
  const long long slowest = *std::max_element(answers.begin(), answers.end());
  std::printf("flood of 100,000 cursor positions: %zu commands answered, the slowest in %lld ms\n", answers.size(),
              slowest);
  EXPECT_LT(slowest, kAnsweredInCursorFloodMs) << "the viewer's loop waited behind the positions";

  // The newest position reaches the page once the flood has been read.
  viewer.rewind();
  const auto newest = viewer.wait_for<E::Cursor>(
      [&](const E::Cursor& c) { return c.x == position(kPositions); }, 60s);
  ASSERT_TRUE(newest) << "the newest position never reached the page";
  const auto told = viewer.collect<E::Cursor>(0ms);
  EXPECT_TRUE(told.empty()) << "an older position came after the newest";
  std::size_t cursor_events = 0;
  for (const auto& e : viewer.seen()) cursor_events += std::holds_alternative<E::Cursor>(e.value);
  std::printf("flood of 100,000 cursor positions: %zu cursor events reached the page\n", cursor_events);
  EXPECT_LT(cursor_events, static_cast<std::size_t>(kPositions / 10)) << "the positions were not coalesced";
}

}  // namespace
}  // namespace orvanel_core::engine::testing
