#pragma once
// An engine under test: started as the shell starts it (start_engine, on a thread of its own),
// its events kept in arrival order for the test to wait on, and commands sent as the shell
// sends them.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvanel_core/async/test_clock.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/engine/engine_command.hpp"
#include "orvanel_core/engine/start_engine.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_core/recents/recents_store.hpp"
#include "orvanel_core_test/async/receive_within.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace orvanel_core::engine::testing {

using namespace std::chrono_literals;

// Moves the whole test process, before it starts any thread, into a network namespace of its
// own. With loopback alone the peer sessions find no address to meet on (ICE skips loopback),
// so every session takes the relay; with `veth`, a veth pair carrying 127.0.0.2 and 127.0.0.3
// lets them connect directly. False (and the tests skip) when that is not possible (not root).
// Whether isolate_network succeeded, for fixtures that skip outside a namespace of their own.
inline bool& network_isolation() {
  static bool isolated = false;
  return isolated;
}
inline bool network_isolated() { return network_isolation(); }

inline bool isolate_network(bool veth = false) {
  bool& isolated = network_isolation();
  isolated = false;
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
  if (std::system("ip link set lo up") != 0) return false;
  if (!veth) return isolated = true;
  isolated = std::system("ip link add orv0 type veth peer name orv1 && ip addr add 127.0.0.2/32 dev orv0 && "
                         "ip addr add 127.0.0.3/32 dev orv1 && ip link set orv0 up && ip link set orv1 up") == 0;
  return isolated;
}

// A test over a table of cases that skips outside a private network namespace (the test file
// calls isolate_network before main).
template <class Case>
class IsolatedTestWithParam : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!network_isolated()) GTEST_SKIP() << "needs root for a private network namespace";
  }
};

inline EngineConfig test_config(std::string url) {
  EngineConfig c = EngineConfig::default_config();
  c.server_url = std::move(url);
  c.ice.stun_urls.clear();  // nothing of a test may reach a public server
  return c;
}

// The same, on a clock of the test's own: the engine's deadlines pass only when the test moves it.
inline EngineConfig test_config(std::string url, std::shared_ptr<async::TestClock> clock) {
  EngineConfig c = test_config(std::move(url));
  c.clock = std::move(clock);
  return c;
}

// A data directory whose recent connections are `ids`, in a new temporary directory (its
// parent, which the test removes); empty when none could be made.
inline std::filesystem::path data_dir_knowing(const std::vector<std::string>& ids) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvanel-recents-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  const std::filesystem::path dir = std::filesystem::path(tmpl) / "data";
  auto store = recents::RecentsStore::load(dir);
  for (const auto& id : ids) store.upsert(id, "known", std::nullopt);
  return dir;
}

// Moves `clock` on to `when` once a task of the engine waits on a deadline at that instant
// (time stands still between moves, so "3 s after the loss" is one exact instant); false when
// none did within `limit` of real time.
inline bool move_to(async::TestClock& clock, async::Instant when, std::chrono::milliseconds limit = 30s) {
  if (!clock.wait_armed(when, limit)) return false;
  if (clock.now() < when) clock.advance(when - clock.now());
  return true;
}

class TestEngine {
 public:
  explicit TestEngine(EngineConfig config) {
    if (std::getenv("ORVANEL_TEST_LOG")) log::set_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    auto [etx, erx] = async::make_channel<CoreEvent>();
    events_ = std::move(erx);
    // Room ahead for the events, so that keeping them allocates nothing in the middle of a test
    // that measures the process's memory.
    seen_.reserve(4096);
    commands_ = start_engine(std::move(config), std::move(etx)).commands;
  }
  ~TestEngine() {
    if (::testing::Test::HasFailure()) {
      drain();
      for (const auto& e : seen_) std::fprintf(stderr, "  event: %s\n", e.to_json_text().substr(0, 200).c_str());
    }
    commands_.reset();  // ends the loop; the engine thread then lets go of the events
    (void)wait_finished(10s);
  }

  template <class C>
  void send(C command) {
    (void)commands_.send(EngineCommand{std::move(command)});
  }
  void end() { commands_.reset(); }
  // The engine thread has ended (it drops the event channel last).
  bool finished() {
    drain();
    return events_.closed();
  }
  // Waits (at most `limit`) until the engine thread has ended, keeping what it still sends.
  bool wait_finished(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
      if (!next_event(until) && !finished()) return false;
    }
    return true;
  }

  // Every event so far, in arrival order (also those already matched).
  const std::vector<CoreEvent>& seen() {
    drain();
    return seen_;
  }

  // The first event after the last match for which `pred` holds; none after `limit`.
  template <class E>
  std::optional<E> wait_for(std::function<bool(const E&)> pred = nullptr, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      drain();
      for (; cursor_ < seen_.size(); ++cursor_) {
        if (auto* e = std::get_if<E>(&seen_[cursor_].value); e && (!pred || pred(*e))) {
          ++cursor_;
          return *e;
        }
      }
      if (!next_event(until)) return std::nullopt;
    }
  }
  std::optional<CoreEvent::Status> wait_status(const std::string& text, std::chrono::milliseconds limit = 15s) {
    return wait_for<CoreEvent::Status>([&](const CoreEvent::Status& s) { return s.text == text; }, limit);
  }
  // Waits until registered and ready; the address.
  std::string registered(std::chrono::milliseconds limit = 15s) {
    auto r = wait_for<CoreEvent::Registered>(nullptr, limit);
    if (!r) {
      ADD_FAILURE() << "not registered";
      return {};
    }
    return r->id;
  }
  // Status texts seen so far, in order.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : seen())
      if (auto* s = std::get_if<CoreEvent::Status>(&e.value)) out.push_back(s->text);
    return out;
  }
  // Events of type E after the current position, waiting `quiet` for stragglers.
  template <class E>
  std::vector<E> collect(std::chrono::milliseconds quiet) {
    std::this_thread::sleep_for(quiet);
    drain();
    std::vector<E> out;
    for (std::size_t i = cursor_; i < seen_.size(); ++i)
      if (auto* e = std::get_if<E>(&seen_[i].value)) out.push_back(*e);
    return out;
  }
  // The next wait searches from the first event again.
  void rewind() { cursor_ = 0; }
  void skip_to_end() {
    drain();
    cursor_ = seen_.size();
  }
  // Takes every event that came and keeps none of them, as the shell does once it has passed
  // them on: for measuring what the engine itself holds while it emits large events.
  void forget() {
    drain();
    seen_.clear();
    cursor_ = 0;
  }

 private:
  void drain() {
    while (auto e = events_.try_receive()) seen_.push_back(std::move(*e));
  }
  // Sleeps until the engine sends an event (kept) or `until`; false when none came (or the
  // engine has ended).
  bool next_event(std::chrono::steady_clock::time_point until) {
    auto e = async::testing::receive_until(events_, until, wakeup_);
    if (!e) return false;
    seen_.push_back(std::move(*e));
    return true;
  }

  async::Receiver<CoreEvent> events_;
  std::shared_ptr<async::testing::Wakeup> wakeup_ = std::make_shared<async::testing::Wakeup>();
  async::Sender<EngineCommand> commands_;
  std::vector<CoreEvent> seen_;
  std::size_t cursor_ = 0;
};

// How long the loop takes to serve a command that it answers by itself.
inline std::chrono::milliseconds command_round_trip(TestEngine& engine) {
  engine.skip_to_end();
  const auto sent = std::chrono::steady_clock::now();
  engine.send(EngineCommand::SetUnattended{true, std::nullopt});
  EXPECT_TRUE(engine.wait_for<CoreEvent::Error>(
      [](const CoreEvent::Error& e) { return e.message == "Set a password before enabling unattended access."; },
      60s));
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
}

// Both engines registered, the viewer asks for the host's address and the host accepts the
// request: false (with a test failure) when the request never reached the host.
inline bool request_and_accept(TestEngine& host, TestEngine& viewer) {
  const std::string host_id = host.registered();
  viewer.registered();
  viewer.send(EngineCommand::Connect{host_id, std::nullopt});
  auto incoming = host.wait_for<CoreEvent::Incoming>();
  if (!incoming) {
    ADD_FAILURE() << "the request never reached the host";
    return false;
  }
  host.send(EngineCommand::AcceptSession{incoming->session_id});
  return true;
}

}  // namespace orvanel_core::engine::testing
