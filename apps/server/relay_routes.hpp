#pragma once
// Where each connection's relay frames go: for a connection in an accepted session, that
// session and the other side. Frames are routed here rather than under the hub's lock, and the
// routes are split into shards by connection, each with a lock of its own, so that connections
// relaying at once on different I/O threads rarely meet on one lock.
//
// The hub links and unlinks routes under its own lock when a session is accepted or ends. A
// frame is handed to the other side under its shard's lock, so a frame routed before the
// session's end is queued there before the end is told, and none is routed after it.

#include "outgoing_queue.hpp"
#include "peer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanel_server {

class RelayRoutes {
 public:
  // The session between a and b was accepted. Each connection has one accepted session at most:
  // a route it had before is replaced.
  void link(const std::string& session_id, std::uint64_t a, std::shared_ptr<Peer> peer_a, std::uint64_t b,
            std::shared_ptr<Peer> peer_b);
  // The session between a and b has ended; routes of other sessions stay.
  void unlink(const std::string& session_id, std::uint64_t a, std::uint64_t b);

  // Hands the frame to the other side of `from`'s session when it names that session; false
  // (the frame dropped) otherwise.
  bool forward(std::uint64_t from, std::string_view session_id, OutItem item) const;
  // The other side of `from`'s session when it names that session, else null.
  std::shared_ptr<Peer> other(std::uint64_t from, std::string_view session_id) const;
  // In an accepted session.
  bool linked(std::uint64_t conn) const;
  // The other side of its session holds more than `max` bytes that may not be dropped.
  bool other_backlogged(std::uint64_t conn, std::size_t max) const;

 private:
  struct Route {
    std::string session_id;
    std::shared_ptr<Peer> other;
  };
  struct alignas(64) Shard {
    mutable std::mutex mu;
    std::unordered_map<std::uint64_t, Route> routes;
  };
  static constexpr std::size_t kShards = 64;
  Shard& shard(std::uint64_t conn) { return shards_[conn % kShards]; }
  const Shard& shard(std::uint64_t conn) const { return shards_[conn % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace orvanel_server
