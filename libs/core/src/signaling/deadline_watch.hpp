#pragma once
// A call made once a deadline passes on a connection's time source, unless the watch is dropped
// (or cancelled) first. The watch is a small task on the given executor, so the call runs there.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/select.hpp"
#include "orvanel_core/async/time_source.hpp"

namespace orvanel_core::signaling::detail {

class DeadlineWatch {
 public:
  DeadlineWatch() = default;
  DeadlineWatch(const boost::asio::any_io_executor& ex, std::shared_ptr<const async::TimeSource> clock,
                async::Instant when, std::function<void()> expired) {
    auto [tx, rx] = async::make_channel<bool>();
    stop_ = std::move(tx);
    boost::asio::co_spawn(ex, watch(std::move(clock), when, std::move(rx), std::move(expired)),
                          boost::asio::detached);
  }
  // The call is not made (unless it is under way already).
  void cancel() { stop_.reset(); }

 private:
  static boost::asio::awaitable<void> watch(std::shared_ptr<const async::TimeSource> clock, async::Instant when,
                                            async::Receiver<bool> stopped, std::function<void()> expired) {
    bool due = false;
    co_await async::select(async::on(stopped, [](std::optional<bool>) {}), async::at(*clock, when, [&due] { due = true; }));
    if (due) expired();
  }

  async::Sender<bool> stop_;  // dropped: the watch ends
};

}  // namespace orvanel_core::signaling::detail
