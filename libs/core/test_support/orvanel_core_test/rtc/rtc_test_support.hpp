#pragma once
// Test harness for peer sessions: a runtime to await the operations on, an inbox over a
// session's event channel, and the guard that the test runs inside its own network namespace.

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/rtc/rtc_event.hpp"
#include "orvanel_core/rtc/rtc_session.hpp"
#include "orvanel_core_test/async/receive_within.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvanel_core::rtc::testing {

using namespace std::chrono_literals;
using orvanel_protocol::messages::SignalPayload;

// The addresses that scripts/with-netns.sh gave the namespace, or none outside it.
inline std::vector<std::string> netns_addresses() {
  const char* env = std::getenv("ORVANEL_NETNS_ADDRS");
  std::vector<std::string> out;
  if (!env) return out;
  std::string all(env);
  for (std::size_t pos = 0; pos < all.size();) {
    const auto end = all.find(' ', pos);
    const auto word = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!word.empty()) out.push_back(word);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// Four worker threads, like the engine's runtime.
class Runtime {
 public:
  Runtime() : pool_(4) {}
  ~Runtime() {
    pool_.stop();
    pool_.join();
  }
  // Runs the operation on the runtime and waits for it (bounded).
  template <class T>
  T run(boost::asio::awaitable<T> op, std::chrono::seconds limit = 30s) {
    auto wrap = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    auto future = boost::asio::co_spawn(pool_, wrap(std::move(op)), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish in " << limit.count() << " s";
      std::abort();  // the operation still refers to the test's objects
    }
    return std::move(*future.get());
  }

 private:
  boost::asio::thread_pool pool_;
};

// One session's events, kept in arrival order until a test takes them.
class Inbox {
 public:
  Inbox() {
    auto [tx, rx] = async::make_channel<RtcEvent>();
    sender = std::move(tx);
    receiver_ = std::move(rx);
  }

  RtcEventSender sender;

  // Waits (bounded) for the first event matching `pred`, removes and returns it.
  std::optional<RtcEvent> take(const std::function<bool(const RtcEvent&)>& pred,
                               std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    drain();
    for (std::size_t looked = 0;;) {
      for (; looked < events_.size(); ++looked) {
        if (pred(events_[looked])) {
          RtcEvent e = std::move(events_[looked]);
          events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(looked));
          return e;
        }
      }
      // Sleeps until the session posts its next event.
      auto next = async::testing::receive_until(receiver_, until, wakeup_);
      if (!next) return std::nullopt;
      events_.push_back(std::move(*next));
    }
  }

  template <class T>
  std::optional<T> take(std::chrono::milliseconds limit) {
    auto e = take([](const RtcEvent& ev) { return std::holds_alternative<T>(ev.value); }, limit);
    if (!e) return std::nullopt;
    return std::get<T>(std::move(e->value));
  }

  // Every local candidate posted so far (waits `settle` for more to come).
  std::vector<SignalPayload> take_signals(std::chrono::milliseconds settle) {
    std::vector<SignalPayload> out;
    while (auto s = take<RtcEvent::Signal>(out.empty() ? settle * 10 : settle)) {
      out.push_back(std::move(s->payload));
    }
    return out;
  }

  // True once every event is taken in and every sender is gone (the test's own included).
  bool closed() {
    drain();
    return receiver_.closed();
  }

  template <class T>
  std::size_t count() {
    drain();
    std::size_t n = 0;
    for (const auto& e : events_) n += std::holds_alternative<T>(e.value) ? 1 : 0;
    return n;
  }

 private:
  void drain() {
    while (auto e = receiver_.try_receive()) events_.push_back(std::move(*e));
  }

  async::Receiver<RtcEvent> receiver_;
  std::shared_ptr<async::testing::Wakeup> wakeup_ = std::make_shared<async::testing::Wakeup>();
  std::deque<RtcEvent> events_;
};

inline bool remote_description_set(const RtcSession& s) {
  std::lock_guard lock(s.remote_description_set->mutex);
  return s.remote_description_set->value;
}

inline std::size_t pending_count(const RtcSession& s) {
  std::lock_guard lock(s.pending_candidates->mutex);
  return s.pending_candidates->value.size();
}

// ICE settings for tests: no STUN server (nothing may reach a public one), no TURN.
inline IceConfig local_ice() {
  IceConfig ice;
  ice.stun_urls.clear();
  return ice;
}

inline const std::string& candidate_text(const SignalPayload& p) {
  return std::get<SignalPayload::Ice>(p.value).candidate.candidate;
}

}  // namespace orvanel_core::rtc::testing
