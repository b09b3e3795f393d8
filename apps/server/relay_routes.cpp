/*
 * Holds one route per direction, so a session is two entries, each under its sender's connection;
 * lookups take only that connection's shard lock. link() and unlink() change the two entries one
 * after the other, so for a moment one direction can be routed and the other not.
 */
#include "relay_routes.hpp"

namespace orvanel_server {

void RelayRoutes::link(const std::string& session_id, std::uint64_t a, std::shared_ptr<Peer> peer_a,
                       std::uint64_t b, std::shared_ptr<Peer> peer_b) {
  {
    // The first lock is released before the second is taken: connections 3 and 67 share shard 3,
    // and holding both would lock one mutex twice.
    Shard& s = shard(a);
    std::lock_guard lock(s.mu);
    s.routes.insert_or_assign(a, Route{session_id, std::move(peer_b)});
  }
  Shard& s = shard(b);
  std::lock_guard lock(s.mu);
  s.routes.insert_or_assign(b, Route{session_id, std::move(peer_a)});
}

void RelayRoutes::unlink(const std::string& session_id, std::uint64_t a, std::uint64_t b) {
  for (std::uint64_t conn : {a, b}) {
    Shard& s = shard(conn);
    std::lock_guard lock(s.mu);
    auto it = s.routes.find(conn);
    // link() may have replaced this route with a newer session's, which must stay.
    if (it != s.routes.end() && it->second.session_id == session_id) s.routes.erase(it);
  }
}

bool RelayRoutes::forward(std::uint64_t from, std::string_view session_id, OutItem item) const {
  const Shard& s = shard(from);
  std::lock_guard lock(s.mu);
  auto it = s.routes.find(from);
  if (it == s.routes.end() || it->second.session_id != session_id) return false;
  it->second.other->send_binary(std::move(item));
  return true;
}

std::shared_ptr<Peer> RelayRoutes::other(std::uint64_t from, std::string_view session_id) const {
  const Shard& s = shard(from);
  std::lock_guard lock(s.mu);
  auto it = s.routes.find(from);
  if (it == s.routes.end() || it->second.session_id != session_id) return nullptr;
  // The copy keeps the peer alive after the lock is released, even if the route is unlinked.
  return it->second.other;
}

bool RelayRoutes::linked(std::uint64_t conn) const {
  const Shard& s = shard(conn);
  std::lock_guard lock(s.mu);
  return s.routes.count(conn) > 0;
}

bool RelayRoutes::other_backlogged(std::uint64_t conn, std::size_t max) const {
  const Shard& s = shard(conn);
  std::lock_guard lock(s.mu);
  auto it = s.routes.find(conn);
  return it != s.routes.end() && it->second.other->backlog() > max;
}

}  // namespace orvanel_server
