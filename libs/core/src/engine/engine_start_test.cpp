// A hosted session starting on a large screen (a private Xvfb of 3840 x 2160, where every
// capture takes longer than the 66 ms tick): the host's loop stays free for its other work,
// the viewer's answer is applied as soon as it comes, and the peers meet directly over the
// namespace's veth pair.

#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "server_process.hpp"
#include "test_scale.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_server_test::ServerProcess;
using E = CoreEvent;
using Clock = std::chrono::steady_clock;
using orvanel_test::scaled;

const bool isolated = isolate_network(true);

// Every log record's text with the moment it was written.
class StampedSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::optional<Clock::time_point> first(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& [at, record] : records_)
      if (record == text) return at;
    return std::nullopt;
  }
  std::optional<Clock::time_point> wait_for(const std::string& text, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      if (auto at = first(text)) return at;
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  // Waits until the text has been written at least `times` times.
  bool wait_count(const std::string& text, std::size_t times, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        std::size_t seen = 0;
        for (const auto& entry : records_) seen += entry.second == text ? 1 : 0;
        if (seen >= times) return true;
      }
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.emplace_back(Clock::now(), std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::pair<Clock::time_point, std::string>> records_;
};

struct SinkInstalled {
  explicit SinkInstalled(std::shared_ptr<spdlog::sinks::sink> sink) { log::set_sink(std::move(sink)); }
  ~SinkInstalled() { log::set_sink(nullptr); }
};

// How long the loop takes to serve a command it answers by itself, printed for the log.
std::chrono::milliseconds served_in(TestEngine& engine) {
  const auto took = command_round_trip(engine);
  std::fprintf(stderr, "command served in %lld ms\n", static_cast<long long>(took.count()));
  return took;
}

TEST(EngineStart, LargeScreenSessionStartsAtOnceAndKeepsTheLoopFree) {
  if (!isolated) GTEST_SKIP() << "needs root for a private network namespace";
  std::string error;
  auto server = ServerProcess::start({}, &error);
  ASSERT_TRUE(server) << error;
  auto log = std::make_shared<StampedSink>();
  SinkInstalled installed(log);
  TestEngine host(test_config(server->url()));
  TestEngine viewer(test_config(server->url()));
  const std::string host_id = host.registered();
  viewer.registered();
  // As a user would take a moment to ask: the engines first finish their start-up work (the
  // peer sessions' certificate, the media plugins) in the background.
  ASSERT_TRUE(log->wait_count("start-up work done", 2, 60s)) << "the engines never finished their start-up work";

  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto incoming = host.wait_for<E::Incoming>();
  ASSERT_TRUE(incoming);
  const auto accepted = Clock::now();
  host.send(EngineCommand::AcceptSession{incoming->session_id});
  ASSERT_TRUE(host.wait_for<E::SessionStarted>(nullptr, 30s));
  const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - accepted);
  std::fprintf(stderr, "session_started after %lld ms\n", static_cast<long long>(started.count()));
  // Tens of milliseconds; well within the 8 s after which a session that is not up goes to the
  // relay. How fast it starts is live_bench's (bench/README.md).
  EXPECT_LT(started, scaled(5000ms)) << "accept to session_started";

  // From the viewer's loop sending its answer (before the service passes it on, so the
  // measure covers the way too) to the host's peer session having applied it.
  const auto answer_sent = log->wait_for("answer sent", 15s);
  const auto answer_applied = log->wait_for("peer's answer applied", 15s);
  ASSERT_TRUE(answer_sent && answer_applied) << "the answer never went from viewer to host";
  const auto answer_took = std::chrono::duration_cast<std::chrono::milliseconds>(*answer_applied - *answer_sent);
  std::fprintf(stderr, "answer applied %lld ms after the viewer sent it\n", static_cast<long long>(answer_took.count()));
  // A few milliseconds: the answer does not wait behind the slow captures that run meanwhile.
  EXPECT_LE(answer_took, scaled(1500ms)) << "answer sent to answer applied";

  // Right after the start, while the first slow captures run, and once pictures arrive: at once
  // (a few milliseconds; a second is what a user still takes for at once).
  EXPECT_LT(served_in(host), scaled(1000ms));
  ASSERT_TRUE(viewer.wait_for<E::Frame>(nullptr, 15s));
  EXPECT_LT(served_in(host), scaled(1000ms));

  viewer.rewind();
  ASSERT_TRUE(viewer.wait_status("Connected", 15s));
  viewer.rewind();
  auto frame = viewer.wait_for<E::Frame>([](const E::Frame& f) { return f.width == 1280 && f.height == 720; }, 15s);
  ASSERT_TRUE(frame);
  for (auto* engine : {&viewer, &host}) {
    for (const auto& text : engine->statuses()) EXPECT_NE(text, "Using a relayed connection");
  }
  host.send(EngineCommand::Disconnect{});
  EXPECT_TRUE(viewer.wait_for<E::SessionEnded>());
}

}  // namespace
}  // namespace orvanel_core::engine::testing
