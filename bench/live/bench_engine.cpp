/*
 * Runs one engine and reads its events on the caller's thread. Every read goes through poll(),
 * which stamps the event and records status texts; next() repeats it until a predicate holds, and
 * next_status() is next() with a text comparison. A wait consumes what it passes over, so waits
 * must follow the order in which events arrive.
 */
#include "bench_engine.hpp"

#include <thread>

#include "orvanel_core/engine/start_engine.hpp"

namespace orvanel_bench {

namespace eng = orvanel_core::engine;

BenchEngine::BenchEngine(const std::string& server_url) {
  auto config = eng::EngineConfig::default_config();
  config.server_url = server_url;
  config.ice.stun_urls.clear();  // nothing leaves the namespace
  auto [tx, rx] = orvanel_core::async::make_channel<eng::CoreEvent>();
  events_ = std::move(rx);
  handle_ = eng::start_engine(std::move(config), std::move(tx));
}

std::optional<TimedEvent> BenchEngine::poll() {
  auto e = events_.try_receive();
  if (!e) return std::nullopt;
  if (auto* s = std::get_if<eng::CoreEvent::Status>(&e->value)) statuses_.push_back(s->text);
  return TimedEvent{std::move(*e), std::chrono::steady_clock::now()};
}

std::optional<TimedEvent> BenchEngine::next(const std::function<bool(const eng::CoreEvent&)>& pred,
                                            std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The channel is emptied before the clock is checked, so a limit of 0 still examines what is
    // already waiting.
    while (auto e = poll())
      if (pred(e->event)) return e;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // An event arriving during this sleep is stamped only after it, so stamps can lag by 0.5 ms or
    // more.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::optional<TimedEvent> BenchEngine::next_status(const std::string& text, std::chrono::milliseconds limit) {
  return next(
      [&](const eng::CoreEvent& e) {
        auto* s = std::get_if<eng::CoreEvent::Status>(&e.value);
        return s && s->text == text;
      },
      limit);
}

}  // namespace orvanel_bench
