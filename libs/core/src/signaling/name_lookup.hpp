#pragma once
// The name lookup of a connection attempt. A lookup cannot be cancelled once it runs (the system
// resolver blocks a thread until it answers or gives up), so each one runs on a thread of its
// own and the attempt stops waiting for it at its time limit: an abandoned lookup ends on its
// own, later. At most kMaxLookups of them run at once; while that many have not returned, a new
// lookup fails at once instead of starting another thread. An address needs no lookup and
// never waits.
//
//   auto found = co_await lookup_host("service.example", "443", deadline);
//   if (found) co_await stream.async_connect(*found, ...);

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <vector>

#include "orvanel_core/async/select.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_core::signaling::detail {

inline constexpr int kMaxLookups = 4;

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// The endpoints for `host` and `port`, or the resolver's error text; "timed out" once `deadline`
// passes first on `clock`.
boost::asio::awaitable<orvanel::Result<Endpoints>> lookup_host(
    std::string host, std::string port, std::optional<async::Instant> deadline,
    std::shared_ptr<const async::TimeSource> clock = async::steady_time());

// Lookups started and not yet returned, abandoned ones included.
int lookups_in_flight();

}  // namespace orvanel_core::signaling::detail
