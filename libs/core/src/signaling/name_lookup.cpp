/*
 * Turns a host and port into endpoints without letting a slow resolver hold up the awaiting
 * coroutine. A literal address is converted on the spot; a name first takes a place in a shared
 * atomic counter, then resolves on a detached thread that sends its result back over a channel.
 * The coroutine waits for that channel or the deadline, while the thread keeps its place until the
 * resolver returns.
 */
#include "name_lookup.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <system_error>
#include <thread>

namespace orvanel_core::signaling::detail {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::atomic<int> in_flight{0};

// One lookup on the calling thread, with the WebSocket client's usual flags.
orvanel::Result<Endpoints> resolve_here(const std::string& host, const std::string& port,
                                        tcp::resolver::flags flags) {
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, port, flags, ec);
  if (ec) return orvanel::Error{ec.message()};
  Endpoints out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  return out;
}

// Takes one of the kMaxLookups places, if one is free.
bool take_place() {
  int n = in_flight.load();
  while (n < kMaxLookups) {
    // A failed exchange reloads n, so the limit is tested again: of two callers that both read 3,
    // one makes it 4 and the other then sees 4 and gets no place.
    if (in_flight.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

}  // namespace

int lookups_in_flight() { return in_flight.load(); }

asio::awaitable<orvanel::Result<Endpoints>> lookup_host(std::string host, std::string port,
                                                        std::optional<async::Instant> deadline,
                                                        std::shared_ptr<const async::TimeSource> clock) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  // The numeric flags rule out a name query, so this runs on the calling thread and takes no
  // place. It works even while all places are taken.
  if (!ec) co_return resolve_here(host, port, tcp::resolver::numeric_host | tcp::resolver::numeric_service);
  if (!take_place()) {
    co_return orvanel::Error{std::to_string(kMaxLookups) + " earlier name lookups have not returned"};
  }
  auto [tx, rx] = async::make_channel<orvanel::Result<Endpoints>>();
  try {
    std::thread([host, port, tx = std::move(tx)]() mutable {
      auto found = resolve_here(host, port, tcp::resolver::address_configured);
      (void)tx.send(std::move(found));  // dropped when the attempt has stopped waiting
      tx.reset();
      in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never started, so its own decrement will not run and the place is given back
    // here.
    in_flight.fetch_sub(1);
    co_return orvanel::Error{std::string("cannot start the name lookup: ") + e.what()};
  }
  std::optional<orvanel::Result<Endpoints>> found;
  bool timed_out = false;
  while (!found && !timed_out) {
    co_await async::select(async::on(rx,
                                     [&](std::optional<orvanel::Result<Endpoints>> r) {
                                       found = r ? std::move(*r) : orvanel::Error{"name lookup ended"};
                                     }),
                           async::at(*clock, deadline, [&] { timed_out = true; }));
  }
  // A result that is already there wins over a limit that passed as well.
  if (!found) co_return orvanel::Error{"timed out"};
  co_return std::move(*found);
}

}  // namespace orvanel_core::signaling::detail
