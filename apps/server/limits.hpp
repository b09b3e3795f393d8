#pragma once
// The bounds every connection lives within.

#include <chrono>
#include <cstddef>

namespace orvanel_server {

struct Limits {
  std::size_t text_max = 256 * 1024;           // bytes of one JSON message
  std::size_t binary_max = 8 * 1024 * 1024;    // bytes of one relay frame
  std::size_t media_queue = 16 * 1024 * 1024;  // queued relay media per connection
  std::size_t control_queue = 32 * 1024 * 1024;  // queued messages that are never dropped
  std::size_t max_connections = 10000;
  std::chrono::seconds handshake_timeout{10};
  std::chrono::seconds idle_timeout{60};
  // Connect requests a minute that reach an online target, per (requester, target) pair, per
  // requester and per target from all requesters together.
  unsigned connects_per_pair = 5;
  unsigned connects_per_requester = 30;
  unsigned connects_per_target = 60;
  // A request nobody answered ends after this long (the engine gives up at the same time).
  std::chrono::milliseconds request_expiry{45'000};
};

}  // namespace orvanel_server
