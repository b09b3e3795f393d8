#pragma once
// Waiting on several channels and optional deadlines at once, serving one ready source per call.
//
//   co_await select(on(commands, [&](std::optional<Command> c) -> asio::awaitable<void> {...}),
//                   on(frames, [&](std::optional<Frame> f) {...}),
//                   at(relay_deadline, [&]() -> asio::awaitable<void> {...}));
//
// Every time the sources are polled, polling starts at an index drawn uniformly at random and
// goes round; the first ready source wins, so a flooded source never starves a quiet one. The
// winner's handler runs, and is awaited, inside select() before it returns (never spawned), so
// the caller's next select starts only after it. A channel handler gets the item, or none when
// the channel is closed (a closed channel is always ready). A deadline branch is ready once its
// instant has passed (never when it holds none); deadlines are copied when the select is built.
// A deadline takes its time from the source it is given (time_source.hpp), steady time without.
// Returns the index of the branch that ran.

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/time_source.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvanel_core::async {

namespace detail {

template <class F, class... Args>
std::optional<asio::awaitable<void>> start_handler(F& f, Args&&... args) {
  using R = std::invoke_result_t<F&, Args...>;
  if constexpr (std::is_void_v<R>) {
    std::invoke(f, std::forward<Args>(args)...);
    return std::nullopt;
  } else {
    static_assert(std::is_same_v<R, asio::awaitable<void>>,
                  "a select handler returns void or asio::awaitable<void>");
    return std::invoke(f, std::forward<Args>(args)...);
  }
}

template <class T, class F>
class ChannelBranch {
 public:
  ChannelBranch(Receiver<T>& rx, F f) : rx_(&rx), f_(std::move(f)) {}

  bool poll() {
    if (auto item = rx_->try_receive()) {
      taken_.emplace(std::move(item));
      return true;
    }
    if (rx_->closed()) {
      taken_.emplace(std::nullopt);
      return true;
    }
    return false;
  }

  // Hands the taken item to the handler at once (a coroutine handler's frame then owns it).
  std::optional<asio::awaitable<void>> start() {
    std::optional<T> item = std::move(*taken_);
    taken_.reset();
    return start_handler(f_, std::move(item));
  }

  void collect(std::vector<std::shared_ptr<ChannelBase>>& sources, std::optional<Instant>&) const {
    if (auto source = rx_->wait_source()) sources.push_back(std::move(source));
  }

 private:
  Receiver<T>* rx_;
  F f_;
  std::optional<std::optional<T>> taken_;
};

template <class F>
class DeadlineBranch {
 public:
  DeadlineBranch(const TimeSource& clock, std::optional<Instant> when, F f)
      : clock_(&clock), when_(when), f_(std::move(f)) {}

  bool poll() const { return when_ && clock_->now() >= *when_; }
  std::optional<asio::awaitable<void>> start() { return start_handler(f_); }
  // Its source's alarm when the source has one, else the steady timer's earliest instant.
  void collect(std::vector<std::shared_ptr<ChannelBase>>& sources, std::optional<Instant>& earliest) const {
    if (!when_) return;
    if (auto alarm = clock_->alarm(*when_)) {
      sources.push_back(std::move(alarm));
      return;
    }
    if (!earliest || *when_ < *earliest) earliest = when_;
  }

 private:
  const TimeSource* clock_;
  std::optional<Instant> when_;
  F f_;
};

inline std::size_t random_index(std::size_t n) {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// Turns in a row on this thread that found a source ready without waiting; past the budget the
// select gives way to the other tasks of the runtime once before polling.
inline thread_local unsigned ready_streak = 0;
constexpr unsigned kBudget = 128;

template <class Tuple, std::size_t... I>
bool poll_at(Tuple& t, std::size_t i, std::index_sequence<I...>) {
  bool ready = false;
  (void)((I == i ? (ready = std::get<I>(t).poll(), true) : false) || ...);
  return ready;
}

template <class Tuple, std::size_t... I>
std::optional<asio::awaitable<void>> start_at(Tuple& t, std::size_t i, std::index_sequence<I...>) {
  std::optional<asio::awaitable<void>> run;
  (void)((I == i ? (run = std::get<I>(t).start(), true) : false) || ...);
  return run;
}

}  // namespace detail

// A branch that receives from `rx` (which must outlive the select).
template <class T, class F>
detail::ChannelBranch<T, std::decay_t<F>> on(Receiver<T>& rx, F&& handler) {
  return {rx, std::forward<F>(handler)};
}

// A branch that fires once `when` has passed on steady time; with none it never fires.
template <class F>
detail::DeadlineBranch<std::decay_t<F>> at(std::optional<Instant> when, F&& handler) {
  return {*steady_time(), when, std::forward<F>(handler)};
}

// The same on `clock` (which must outlive the select).
template <class F>
detail::DeadlineBranch<std::decay_t<F>> at(const TimeSource& clock, std::optional<Instant> when, F&& handler) {
  return {clock, when, std::forward<F>(handler)};
}

template <class... Branches>
asio::awaitable<std::size_t> select(Branches... branches) {
  static_assert(sizeof...(Branches) > 0, "select needs at least one branch");
  constexpr std::size_t n = sizeof...(Branches);
  using Seq = std::index_sequence_for<Branches...>;
  std::tuple<Branches...> all(std::move(branches)...);
  std::optional<asio::steady_timer> timer;
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    if (++detail::ready_streak > detail::kBudget) {
      detail::ready_streak = 0;
      co_await asio::post(ex, asio::use_awaitable);
    }
    const std::size_t first = detail::random_index(n);
    std::size_t winner = n;
    for (std::size_t k = 0; k < n && winner == n; ++k) {
      const std::size_t i = (first + k) % n;
      if (detail::poll_at(all, i, Seq{})) winner = i;
    }
    if (winner != n) {
      if (auto run = detail::start_at(all, winner, Seq{})) co_await std::move(*run);
      co_return winner;
    }
    detail::ready_streak = 0;
    std::vector<std::shared_ptr<detail::ChannelBase>> sources;
    std::optional<Instant> earliest;
    std::apply([&](auto&... b) { (b.collect(sources, earliest), ...); }, all);
    if (earliest) {
      if (!timer) timer.emplace(ex);
      timer->expires_at(*earliest);
    }
    co_await detail::async_wait_any(ex, std::move(sources), earliest ? &*timer : nullptr,
                                    asio::use_awaitable);
  }
}

}  // namespace orvanel_core::async
