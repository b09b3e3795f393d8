#pragma once
// The bounds every connection lives within.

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
  std::size_t max_connections = 10000;
  std::size_t max_per_address = 256;            // open connections from one network address
  unsigned new_installs_per_minute = 10;        // registrations that store a new installation, per address
  std::chrono::seconds handshake_timeout{5};    // from accept to registered
  std::chrono::seconds idle_timeout{60};
  std::chrono::seconds stall_timeout{30};       // a client that reads nothing this long is closed
  // Connect requests a minute that reach an online target, per (requester, target) pair, per
  // requester and per target from all requesters together.
  unsigned connects_per_pair = 5;
  unsigned connects_per_requester = 30;
  unsigned connects_per_target = 60;
  // A request nobody answered ends after this long (the engine gives up at the same time).
  std::chrono::milliseconds request_expiry{45'000};
};

}  // namespace orvanel_server
