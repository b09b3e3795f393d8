#pragma once
// The bounds every connection lives within.

#include <algorithm>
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
  std::size_t max_connections = 100'000;
  // Open connections from one source network (see source_network.hpp): this many, or 1 % of
  // max_connections when that is more, so a few networks never fill the service.
  std::size_t max_per_network = 256;
  // Registrations that take a new address (a new installation, or one without an install id),
  // per source network.
  unsigned new_installs_per_minute = 10;
  std::chrono::seconds handshake_timeout{5};    // from accept to registered
  std::chrono::seconds idle_timeout{60};
  std::chrono::seconds stall_timeout{30};       // a client that reads nothing this long is closed
  // Connect requests a minute that reach an online target, per (requester, target) pair, per
  // requester and per target from all requesters together.
  unsigned connects_per_pair = 5;
  unsigned connects_per_requester = 30;
  unsigned connects_per_target = 60;
  // ... and per (source network, target): one network cannot spend everybody's share of a target.
  unsigned connects_per_network_target = 5;
  // Connect requests a minute answered "not online", per requester and per source network: the
  // answers tell online from offline addresses.
  unsigned not_online_per_requester = 20;
  unsigned not_online_per_network = 60;
  // Presence queries: ids in one query, queries a minute per connection, and distinct ids
  // answered an hour per source network (ids asked again within the hour cost nothing more).
  std::size_t presence_ids_max = 64;
  unsigned presence_queries_per_minute = 30;
  std::size_t presence_ids_per_hour = 2000;
  // A request nobody answered ends after this long (the engine gives up at the same time).
  std::chrono::milliseconds request_expiry{45'000};

  std::size_t per_network_bound() const { return std::max(max_per_network, max_connections / 100); }
};

}  // namespace orvanel_server
