#pragma once
// The bounds every connection lives within.
//
// Bounds that name a source network come as three numbers: for the network itself (an IPv4
// address or an IPv6 /64), for the /56 and for the /48 that hold an IPv6 network (see
// source_network.hpp). A request or registration passes only when every level allows it. The
// larger levels leave room for a household's several /64s and a provider's many households.

#include "connection_places.hpp"
#include "source_network.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace orvanel_server {

struct Limits {
  std::size_t text_max = 256 * 1024;            // bytes of one JSON message
  std::size_t unregistered_text_max = 16 * 1024;  // ... before the connection has registered
  std::size_t binary_max = 8 * 1024 * 1024;     // bytes of one relay frame
  std::size_t media_queue = 8 * 1024 * 1024;    // queued relay media per connection
  // Queued messages that are never dropped: past this, whoever sends to the connection waits.
  std::size_t backlog_max = 8 * 1024 * 1024;
  std::size_t memory_budget = std::size_t{1} << 30;  // read buffers and queues of all clients
  // Presence ledgers and the keys of every rate limiter together (least recently used go first).
  std::size_t bookkeeping_budget = std::size_t{64} << 20;
  // The cap enforced: --max-connections, or what the open-file limit allows if less.
  std::size_t max_connections = 100'000;
  // Open connections from one source network (see source_network.hpp): this many, or 1 % of
  // max_connections when that is more, so a few networks never fill the service; a /56 four
  // times that, a /48 sixteen times.
  std::size_t max_per_network = 256;
  static constexpr std::array<std::size_t, kLevels> kConnectionLevels{1, 4, 16};
  // Registrations that take a new address (a new installation, or one without an install id),
  // a minute: per network, /56, /48 (one /48 then adds at most 86,400 rows a day).
  std::array<unsigned, kLevels> new_installs_per_minute{10, 30, 60};
  std::chrono::seconds handshake_timeout{5};    // from accept to registered
  std::chrono::seconds idle_timeout{60};
  std::chrono::seconds stall_timeout{30};       // a client that reads nothing this long is closed
  // Connect requests a minute that reach an online target, per (requester, target) pair, per
  // requester and per target from all requesters together.
  unsigned connects_per_pair = 5;
  unsigned connects_per_requester = 30;
  unsigned connects_per_target = 60;
  // ... and per (source network, target), each level: one network cannot spend everybody's share
  // of a target. While several networks ask, each gets at most its share of the target's budget
  // (see target_shares.hpp).
  std::array<unsigned, kLevels> connects_per_network_target{5, 10, 20};
  // Connect requests a minute answered "not online", per requester and per source network
  // level: the answers tell online from offline addresses.
  unsigned not_online_per_requester = 20;
  std::array<unsigned, kLevels> not_online_per_network{60, 120, 240};
  // Presence queries: ids in one query, queries a minute per connection, and distinct ids
  // answered an hour per source network level (ids asked again within the hour cost nothing
  // more, nor do the addresses of computers this one has had a session with).
  std::size_t presence_ids_max = 64;
  unsigned presence_queries_per_minute = 30;
  std::array<std::size_t, kLevels> presence_ids_per_hour{2000, 4000, 8000};
  // A request nobody answered ends after this long (the engine gives up at the same time).
  std::chrono::milliseconds request_expiry{45'000};

  std::size_t per_network_bound() const { return std::max(max_per_network, max_connections / 100); }
  PlaceLimits places() const {
    PlaceLimits p;
    p.cap = max_connections;
    p.kept_for_known = max_connections / 10;
    for (std::size_t i = 0; i < kLevels; ++i) p.per_level[i] = per_network_bound() * kConnectionLevels[i];
    return p;
  }
};

}  // namespace orvanel_server
