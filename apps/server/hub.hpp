#pragma once
// The meeting point of all clients: registrations, sessions between two clients, and the
// forwarding of their messages and relay frames. Membership of the named session is checked on
// every message and frame. Called from every I/O thread: each public call holds the hub's lock
// (the address store included) for its length, except presence queries, which take it only to
// find their client and look the addresses up under a lock of their own, and relay frames, which
// go by the routes of accepted sessions (RelayRoutes, sharded, never under the hub's lock); what
// a call sends to a client is handed to that client's own thread (see Peer), so the hub never
// waits on a connection. What one client may ask is bounded per connection, per address and per source
// network (the `remote` of attach) at each of its levels, so many connections from one network
// gain nothing. Pairs of installations that have had an accepted session skip the crowd: their
// requests and presence queries cost nothing of the budgets that others share (hub_budgets.cpp).

#include "address_store.hpp"
#include "connection_places.hpp"
#include "limits.hpp"
#include "fill_gate.hpp"
#include "level_limiter.hpp"
#include "memory_budget.hpp"
#include "peer.hpp"
#include "presence_budget.hpp"
#include "rate_limiter.hpp"
#include "relay_routes.hpp"
#include "refusal_log.hpp"
#include "target_shares.hpp"

#include <chrono>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvanel_protocol::messages {
struct ClientMessage;
struct ServerMessage;
}  // namespace orvanel_protocol::messages

namespace orvanel_server {

class Hub {
 public:
  Hub(AddressStore& store, const Limits& limits, RefusalLog& refusals, MemoryBudget& budget, FillGate& fill_gate);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // A new WebSocket connection; the returned id names it in the calls below.
  // `remote` is the client's source network (see source_network.hpp), `place` its place under
  // the connection cap.
  std::uint64_t attach(std::shared_ptr<Peer> peer, std::string remote, std::shared_ptr<Places::Place> place = {});
  // `now` is the time it was read: the budgets and the expiry of requests count from it.
  void on_text(std::uint64_t conn, std::string_view text, std::chrono::steady_clock::time_point now);
  void on_oversized_text(std::uint64_t conn);
  void on_binary(std::uint64_t conn, std::shared_ptr<const Bytes> frame);
  // A relay frame over the size limit, skipped; the connection stays.
  void on_oversized_binary(std::uint64_t conn);
  // A relay frame dropped unread because the memory budget is spent; `head` is its beginning.
  void on_lost_binary(std::uint64_t conn, std::string_view head);

  bool registered(std::uint64_t conn) const;
  // In an accepted session: relay frames are worth reading.
  bool paired(std::uint64_t conn) const;
  // What this connection would send has nowhere to go yet: the other side of its accepted
  // session holds more messages than the bound (its own queue the connection knows itself).
  bool must_wait(std::uint64_t conn) const;
  MemoryBudget& budget() { return budget_; }
  FillGate& fill_gate() { return fill_gate_; }
  RefusalLog& refusals() { return refusals_; }
  // The connection has ended (once per attached connection).
  void on_closed(std::uint64_t conn);

  // Time-driven work: requests left unanswered too long expire. Called a few times a second.
  void tick(std::chrono::steady_clock::time_point now);

  // Closes every connection (shutdown).
  void close_all();
  std::size_t clients() const;
  // Calls `done` once no client is attached: at once if none is, else when the last one goes.
  // It is called under the hub's lock, so it should only hand its work on (post it).
  void when_empty(std::function<void()> done);

  // Removes the stored addresses unused for `unused_for` (`unused_if_never` for installations
  // that never had a session); how many went.
  orvanel::Result<std::size_t> remove_unused(std::chrono::seconds unused_for, std::chrono::seconds unused_if_never);

 private:
  struct Client;
  struct Session;

  void handle(Client& c, orvanel_protocol::messages::ClientMessage&& msg, std::chrono::steady_clock::time_point now);
  void send(Client& c, const orvanel_protocol::messages::ServerMessage& msg);
  void send_error(Client& c, std::string message);

  void on_register(Client& c, std::string hostname, bool unattended, const std::string& install_id,
                   std::chrono::steady_clock::time_point now);
  void on_connect(Client& c, const std::string& target_id, std::optional<std::string> password,
                  std::chrono::steady_clock::time_point now);
  void on_accept(Client& c, const std::string& session_id);
  void on_deny(Client& c, const std::string& session_id, std::optional<std::string> reason,
               std::chrono::steady_clock::time_point now);
  void on_disconnect(Client& c, const std::string& session_id);
  void on_use_relay(Client& c, const std::string& session_id);
  void on_query_presence(std::uint64_t conn, const std::vector<std::string>& ids, std::chrono::steady_clock::time_point now);
  // Ends the requester's unanswered requests to that address; the target hears peer_left.
  void on_cancel_connect(Client& c, const std::string& target_id);
  // A request to `target` from that source network waits for its answer.
  bool unanswered_from_network(const Client& target, const std::string& network) const;

  // The session this client may act on, or none (after answering or dropping as appropriate).
  Session* member_session(Client& c, const std::string& session_id, bool quiet);
  Client* other_member(const Session& s, std::uint64_t conn);
  // Ends a session; the other member hears `reason` when notify is set.
  void end_session(const std::string& session_id, std::uint64_t leaving, std::string_view reason, bool notify);
  // Ends a request nobody answered: the requester hears "timeout", the target that the request
  // is gone.
  void expire_request(const std::string& session_id);
  // Takes a client off the map of online addresses and ends its sessions.
  void detach(Client& c, std::string_view reason);

  // Budgets (hub_budgets.cpp), given the requester's address and network levels. Each names the
  // bound that refused, or null; what passes is charged.
  const char* new_install_refusal(const NetworkLevels& levels, std::chrono::steady_clock::time_point now);
  // Before looking the target up: "not online" answers spent.
  const char* blind_refusal(const std::string& address, const NetworkLevels& levels, bool known_pair,
                            std::chrono::steady_clock::time_point now);
  void charge_not_online(const std::string& address, const NetworkLevels& levels,
                         std::chrono::steady_clock::time_point now);
  // A request to an online target.
  const char* request_refusal(const std::string& address, const NetworkLevels& levels, const std::string& target_id,
                              bool known_pair, std::chrono::steady_clock::time_point now);
  // The addresses of the installations that `install_id` has had an accepted session with.
  std::vector<std::string> stored_partners(const std::string& install_id);
  // Both have had an accepted session with each other (stored when both have an install id).
  void record_session(const std::string& install_a, const std::string& install_b);

  mutable std::mutex mu_;  // guards everything below, the store included
  // online_ is changed under both locks, so it may be read under either: presence queries read
  // it under this one alone and never hold up relaying.
  mutable std::shared_mutex online_mu_;
  AddressStore& store_;
  const Limits& limits_;
  RefusalLog& refusals_;
  MemoryBudget& budget_;
  FillGate& fill_gate_;
  // The bookkeeping below stays within limits.bookkeeping_budget together.
  LevelLimiter new_installs_by_network_;
  RateLimiter connects_by_pair_;
  RateLimiter connects_by_requester_;
  TargetShares target_shares_;
  LevelLimiter connects_by_network_target_;
  RateLimiter not_online_by_requester_;
  LevelLimiter not_online_by_network_;
  RateLimiter presence_by_connection_;
  PresenceBudget presence_budget_;  // its own lock
  std::chrono::steady_clock::time_point presence_swept_{};
  // Unanswered requests by the time they expire, oldest first.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> expiries_;
  std::uint64_t next_conn_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Client>> clients_;
  std::unordered_map<std::string, std::uint64_t> online_;  // address -> connection
  std::unordered_map<std::string, std::unique_ptr<Session>> sessions_;
  std::function<void()> when_empty_;  // see when_empty()
  // The accepted sessions' routes: linked and unlinked under mu_, read without it.
  RelayRoutes routes_;
};

}  // namespace orvanel_server
