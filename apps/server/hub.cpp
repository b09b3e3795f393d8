#include "hub.hpp"

#include "bad_message.hpp"
#include "h264_idr.hpp"
#include "log.hpp"
#include "random.hpp"

#include "orvanel_protocol/id/device_id.hpp"
#include "orvanel_protocol/id/host_name.hpp"
#include "orvanel_protocol/media/frames.hpp"
#include "orvanel_protocol/messages/client_message.hpp"
#include "orvanel_protocol/messages/server_message.hpp"

#include <algorithm>
#include <utility>
#include <unordered_set>

namespace orvanel_server {

namespace msg = orvanel_protocol::messages;
using CM = msg::ClientMessage;
using SM = msg::ServerMessage;

namespace {

constexpr std::size_t kInstallIdMax = 256;
constexpr std::size_t kEndedRemembered = 16;
constexpr std::size_t kPartnersKept = 1024;  // known partners held per client

constexpr char kNotRegistered[] = "not registered: register first";
constexpr char kNotMember[] = "not a member of this session";
constexpr char kNotOnline[] = "that address is not online";
constexpr char kTooMany[] = "too many connection requests; wait a minute and try again";
constexpr char kTooManyIds[] = "too many ids in one presence query";
constexpr char kTooManyQueries[] = "too many presence queries; wait a minute";
// The refusal of a second unanswered request from one source network to one computer; the
// engine's own refusal when its prompts are full says the same.
constexpr char kBusy[] = "The other computer is answering another request. Try again in a moment.";

// A nine-digit address as a number; none for anything else, which is never online.
std::optional<std::uint32_t> address_number(std::string_view id) {
  if (id.size() != 9) return std::nullopt;
  std::uint32_t n = 0;
  for (char ch : id) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  return n;
}

// Session ids in logs: enough to follow one session, too little to act on it.
std::string_view short_id(std::string_view id) { return id.substr(0, 8); }

bool droppable_kind(std::uint8_t kind) {
  namespace media = orvanel_protocol::media;
  return kind == media::KIND_JPEG || kind == media::KIND_H264 || kind == media::KIND_CURSOR;
}

}  // namespace

struct Hub::Client {
  std::uint64_t conn = 0;
  std::shared_ptr<Peer> peer;
  std::shared_ptr<Places::Place> place;  // may be null (no cap)
  std::string remote;   // source network of the client
  NetworkLevels levels;  // ... and its /56 and /48
  std::string install_id;  // as registered; empty for none
  std::unordered_set<std::string> partners;  // addresses it has had an accepted session with
  std::string address;  // empty until registered
  std::string hostname;
  bool unattended = false;
  std::vector<std::string> sessions;  // ids of the sessions it belongs to
  std::deque<std::string> ended;      // its sessions that ended lately: late messages are dropped quietly

  bool registered() const { return !address.empty(); }
};

struct Hub::Session {
  std::string id;
  std::uint64_t requester = 0;
  std::uint64_t target = 0;
  bool accepted = false;
  bool relayed = false;
};

namespace {

// The bookkeeping budget's parts: half for the rate limiters' keys (shared alike among them),
// three eighths for the presence ledgers, an eighth for the shares of targets.
constexpr std::size_t kLimiterKeySets = 13;  // a LevelLimiter holds three

std::size_t keys_each(const Limits& l) { return l.bookkeeping_budget / 2 / kLimiterKeySets / RateLimiter::kKeyBytes; }

}  // namespace

Hub::Hub(AddressStore& store, const Limits& limits, RefusalLog& refusals, MemoryBudget& budget,
         FillGate& fill_gate)
    : store_(store),
      limits_(limits),
      refusals_(refusals),
      budget_(budget),
      fill_gate_(fill_gate),
      new_installs_by_network_(limits.new_installs_per_minute, std::chrono::minutes(1), keys_each(limits)),
      connects_by_pair_(limits.connects_per_pair, std::chrono::minutes(1), keys_each(limits)),
      connects_by_requester_(limits.connects_per_requester, std::chrono::minutes(1), keys_each(limits)),
      target_shares_(limits.connects_per_target, std::chrono::minutes(1), limits.bookkeeping_budget / 8),
      connects_by_network_target_(limits.connects_per_network_target, std::chrono::minutes(1), keys_each(limits)),
      not_online_by_requester_(limits.not_online_per_requester, std::chrono::minutes(1), keys_each(limits)),
      not_online_by_network_(limits.not_online_per_network, std::chrono::minutes(1), keys_each(limits)),
      presence_by_connection_(limits.presence_queries_per_minute, std::chrono::minutes(1), keys_each(limits)),
      presence_budget_(limits.presence_ids_per_hour, std::chrono::hours(1), limits.bookkeeping_budget / 8 * 3) {}

Hub::~Hub() = default;

std::uint64_t Hub::attach(std::shared_ptr<Peer> peer, std::string remote, std::shared_ptr<Places::Place> place) {
  NetworkLevels levels = network_levels(remote);
  std::lock_guard lock(mu_);
  const std::uint64_t conn = next_conn_++;
  auto c = std::make_unique<Client>();
  c->conn = conn;
  c->peer = std::move(peer);
  c->place = std::move(place);
  c->remote = std::move(remote);
  c->levels = std::move(levels);
  clients_.emplace(conn, std::move(c));
  return conn;
}

void Hub::send(Client& c, const SM& m) { c.peer->send_text(m.serialize()); }

void Hub::send_error(Client& c, std::string message) { send(c, SM{SM::Error{std::move(message)}}); }

void Hub::on_text(std::uint64_t conn, std::string_view text, std::chrono::steady_clock::time_point now) {
  auto parsed = CM::deserialize(text);  // before the lock: it costs up to a few ms
  if (parsed) {
    if (auto* q = std::get_if<CM::QueryPresence>(&parsed->value)) {
      on_query_presence(conn, q->ids, now);
      return;
    }
  }
  std::lock_guard lock(mu_);
  auto it = clients_.find(conn);
  if (it == clients_.end()) return;  // replaced by a newer registration and closing
  if (!parsed) {
    send_error(*it->second, bad_message_error(text, parsed.error()));
    return;
  }
  handle(*it->second, std::move(parsed).value(), now);
}

void Hub::on_oversized_text(std::uint64_t conn) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(conn);
  if (it == clients_.end()) return;
  send_error(*it->second, "bad message: over the limit of " + std::to_string(limits_.text_max) + " bytes");
}

void Hub::handle(Client& c, CM&& m, std::chrono::steady_clock::time_point now) {
  if (auto* r = std::get_if<CM::Register>(&m.value)) {
    on_register(c, std::move(r->hostname), r->unattended, r->install_id, now);
    return;
  }
  if (!c.registered()) {
    send_error(c, kNotRegistered);
    return;
  }
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, CM::SetUnattended>) {
          c.unattended = v.enabled;
        } else if constexpr (std::is_same_v<T, CM::Connect>) {
          on_connect(c, v.target_id, std::move(v.password), now);
        } else if constexpr (std::is_same_v<T, CM::Accept>) {
          on_accept(c, v.session_id);
        } else if constexpr (std::is_same_v<T, CM::Deny>) {
          on_deny(c, v.session_id, std::move(v.reason), now);
        } else if constexpr (std::is_same_v<T, CM::Signal>) {
          Session* s = member_session(c, v.session_id, false);
          if (!s) return;
          if (!s->accepted) {
            send_error(c, "session not accepted yet");
            return;
          }
          send(*other_member(*s, c.conn), SM{SM::Signal{v.session_id, std::move(v.payload)}});
        } else if constexpr (std::is_same_v<T, CM::Disconnect>) {
          on_disconnect(c, v.session_id);
        } else if constexpr (std::is_same_v<T, CM::UseRelay>) {
          on_use_relay(c, v.session_id);
        } else if constexpr (std::is_same_v<T, CM::CancelConnect>) {
          on_cancel_connect(c, v.target_id);
        }
      },
      m.value);
}

void Hub::on_register(Client& c, std::string hostname, bool unattended, const std::string& install_id,
                      std::chrono::steady_clock::time_point now) {
  if (c.registered()) {
    send_error(c, "already registered");
    return;
  }
  if (install_id.size() > kInstallIdMax) {
    send_error(c, "bad message: install_id over " + std::to_string(kInstallIdMax) + " bytes");
    return;
  }
  // Each new installation is a row kept for months, and each client without an install id takes
  // a fresh address: one source network may add only a few a minute. Installations already
  // known come back freely.
  AddressStore::Known known;
  if (!install_id.empty()) {
    auto k = store_.known(install_id);
    if (!k) {
      SERVER_ERROR("connection {}: registration failed: {}", c.conn, k.error());
      send_error(c, "registration failed on the service; try again later");
      return;
    }
    known = *k;
  }
  // A connection let in on one of the places kept for known installations keeps it only as one.
  if (!known.had_session && c.place && c.place->on_probation()) {
    refusals_.note("registration refused: the service is full but for the places kept for known installations");
    send_error(c, "the service is full; try again later");
    c.peer->close();
    return;
  }
  if (!known.stored) {
    if (const char* over = new_install_refusal(c.levels, now)) {
      refusals_.note(over);
      send_error(c, "too many new installations from this network address; wait a minute and try again");
      return;
    }
  }
  auto in_use = [this](std::string_view a) { return online_.count(std::string(a)) > 0; };
  auto address = install_id.empty() ? store_.unstored_address(in_use) : store_.address_for(install_id, in_use);
  if (!address) {
    SERVER_ERROR("connection {}: registration failed: {}", c.conn, address.error());
    send_error(c, "registration failed on the service; try again later");
    return;
  }
  if (auto old = online_.find(*address); old != online_.end()) {
    // The same installation again: the newer connection wins, the older one is closed.
    auto it = clients_.find(old->second);
    if (it != clients_.end()) {
      SERVER_INFO("address {}: connection {} replaces connection {}", *address, c.conn, old->second);
      std::unique_ptr<Client> previous = std::move(it->second);
      clients_.erase(it);
      detach(*previous, "peer went offline");
      previous->peer->close();
    }
  }
  c.address = *address;
  c.hostname = orvanel_protocol::id::clean_host_name(hostname);
  c.unattended = unattended;
  c.install_id = install_id;
  if (known.had_session) {
    if (c.place) c.place->mark_known();
    for (auto& a : stored_partners(install_id)) c.partners.insert(std::move(a));
  }
  {
    std::unique_lock online_lock(online_mu_);
    online_[c.address] = c.conn;
  }
  SERVER_INFO("connection {}: registered as {}", c.conn, c.address);
  send(c, SM{SM::Registered{c.address, orvanel_protocol::id::format_device_id(c.address)}});
}

void Hub::on_connect(Client& c, const std::string& target_id, std::optional<std::string> password,
                     std::chrono::steady_clock::time_point now) {
  auto t = online_.find(target_id);
  // A pair that has had an accepted session skips the crowd (the per-pair bound stays).
  const bool known_pair = t != online_.end() && c.partners.count(target_id) > 0;
  // "Not online" tells offline addresses from online ones, so those answers are counted. Once
  // they are spent, every request is refused alike until they come back: a request to an online
  // address must not stand out.
  if (const char* blind = blind_refusal(c.address, c.levels, known_pair, now)) {
    refusals_.note(blind);
    send_error(c, kTooMany);
    return;
  }
  if (t == online_.end()) {
    charge_not_online(c.address, c.levels, now);
    refusals_.note("connect request to an address that is not online");
    send_error(c, kNotOnline);
    return;
  }
  if (t->second == c.conn) {
    send_error(c, "cannot connect to this computer's own address");
    return;
  }
  if (unanswered_from_network(*clients_.at(t->second), c.remote)) {
    // One unanswered request per source network and target: a few networks cannot hold every
    // place in the target's queue. The requester knows no id of this request; it is never used.
    refusals_.note("a second unanswered connect request from one source network to one address");
    send(c, SM{SM::Denied{random_token(), std::string(kBusy)}});
    return;
  }
  if (const char* over = request_refusal(c.address, c.levels, target_id, known_pair, now)) {
    refusals_.note(over);
    send_error(c, kTooMany);
    return;
  }
  Client& target = *clients_.at(t->second);
  auto s = std::make_unique<Session>();
  s->id = random_token();
  s->requester = c.conn;
  s->target = target.conn;
  c.sessions.push_back(s->id);
  target.sessions.push_back(s->id);
  SERVER_INFO("session {}: {} asks {}", short_id(s->id), c.address, target.address);
  send(target, SM{SM::Incoming{s->id, c.address, orvanel_protocol::id::format_device_id(c.address), c.hostname,
                               target.unattended, std::move(password)}});
  expiries_.emplace_back(now + limits_.request_expiry, s->id);
  sessions_.emplace(s->id, std::move(s));
}

bool Hub::unanswered_from_network(const Client& target, const std::string& network) const {
  for (const auto& id : target.sessions) {
    const Session& s = *sessions_.at(id);
    if (s.accepted || s.target != target.conn) continue;
    auto requester = clients_.find(s.requester);
    if (requester != clients_.end() && requester->second->remote == network) return true;
  }
  return false;
}

void Hub::on_cancel_connect(Client& c, const std::string& target_id) {
  std::vector<std::string> withdrawn;
  for (const auto& id : c.sessions) {
    const Session& s = *sessions_.at(id);
    if (s.accepted || s.requester != c.conn) continue;
    auto target = clients_.find(s.target);
    if (target != clients_.end() && target->second->address == target_id) withdrawn.push_back(id);
  }
  // Nothing to end when the request was answered or ended on the way: that is no fault.
  for (const auto& id : withdrawn) {
    SERVER_INFO("session {}: withdrawn by {}", short_id(id), c.address);
    end_session(id, c.conn, "peer disconnected", true);
  }
}

void Hub::on_accept(Client& c, const std::string& session_id) {
  Session* s = member_session(c, session_id, false);
  if (!s) return;
  if (s->target != c.conn) {
    send_error(c, "only the computer asked may accept this session");
    return;
  }
  if (s->accepted) {
    send_error(c, "session already accepted");
    return;
  }
  Client& requester = *clients_.at(s->requester);
  // Each side keeps one live session: an accepted session replaces any other accepted session
  // of either side, whose third party is told.
  for (Client* member : {&c, &requester}) {
    std::vector<std::string> replaced;
    for (const auto& id : member->sessions) {
      const auto& other = sessions_.at(id);
      if (id != session_id && other->accepted) replaced.push_back(id);
    }
    for (const auto& id : replaced) {
      auto it = sessions_.find(id);
      if (it == sessions_.end()) continue;
      const Session& old = *it->second;
      const bool requester_here = old.requester == c.conn || old.requester == requester.conn;
      const bool target_here = old.target == c.conn || old.target == requester.conn;
      SERVER_INFO("session {}: replaced by session {}", short_id(id), short_id(session_id));
      if (requester_here && target_here) {
        end_session(id, old.requester, "", false);  // the same two sides again
      } else {
        end_session(id, requester_here ? old.requester : old.target, "peer disconnected", true);
      }
    }
  }
  s->accepted = true;
  routes_.link(session_id, c.conn, c.peer, requester.conn, requester.peer);
  SERVER_INFO("session {}: accepted", short_id(session_id));
  if (c.partners.size() < kPartnersKept) c.partners.insert(requester.address);
  if (requester.partners.size() < kPartnersKept) requester.partners.insert(c.address);
  record_session(c.install_id, requester.install_id);
  send(c, SM{SM::Accepted{session_id, requester.address, orvanel_protocol::id::format_device_id(requester.address),
                          msg::Role::Host, requester.hostname}});
  send(requester, SM{SM::Accepted{session_id, c.address, orvanel_protocol::id::format_device_id(c.address),
                                  msg::Role::Viewer, c.hostname}});
}

void Hub::on_deny(Client& c, const std::string& session_id, std::optional<std::string> reason,
                  std::chrono::steady_clock::time_point now) {
  Session* s = member_session(c, session_id, false);
  if (!s) return;
  if (s->target != c.conn) {
    send_error(c, "only the computer asked may refuse this session");
    return;
  }
  if (s->accepted) {
    send_error(c, "session already accepted");
    return;
  }
  Client& requester = *clients_.at(s->requester);
  // Refused for a full queue, the request took none of the target's attention: it does not
  // count against the target's share, so requests that fill no prompt cannot spend it for the
  // computers the target knows.
  if (reason && *reason == kBusy && !requester.partners.count(c.address))
    target_shares_.given_back(c.address, requester.levels, now);
  SERVER_INFO("session {}: refused", short_id(session_id));
  send(requester, SM{SM::Denied{session_id, std::move(reason)}});
  end_session(session_id, c.conn, "", false);
}

void Hub::on_disconnect(Client& c, const std::string& session_id) {
  if (!member_session(c, session_id, false)) return;
  SERVER_INFO("session {}: ended by {}", short_id(session_id), c.address);
  end_session(session_id, c.conn, "peer disconnected", true);
}

void Hub::on_use_relay(Client& c, const std::string& session_id) {
  Session* s = member_session(c, session_id, false);
  if (!s) return;
  if (!s->accepted) {
    send_error(c, "session not accepted yet");
    return;
  }
  if (s->relayed) return;
  s->relayed = true;
  SERVER_INFO("session {}: relayed", short_id(session_id));
  send(*other_member(*s, c.conn), SM{SM::UseRelay{session_id}});
}

void Hub::on_query_presence(std::uint64_t conn, const std::vector<std::string>& ids,
                            std::chrono::steady_clock::time_point now) {
  std::shared_ptr<Peer> peer;
  std::string network;
  std::vector<std::uint32_t> numbers;
  {
    std::lock_guard lock(mu_);
    auto it = clients_.find(conn);
    if (it == clients_.end()) return;
    Client& c = *it->second;
    if (!c.registered()) {
      send_error(c, kNotRegistered);
      return;
    }
    if (ids.size() > limits_.presence_ids_max) {
      refusals_.note("presence query with too many ids");
      send_error(c, kTooManyIds);
      return;
    }
    if (!presence_by_connection_.allow(std::to_string(conn), now)) {
      refusals_.note("presence queries from one connection over their limit a minute");
      send_error(c, kTooManyQueries);
      return;
    }
    peer = c.peer;
    network = c.remote;
    // What bounds a scan is how many distinct addresses one network has answered; the computers
    // this one has had a session with cost nothing.
    for (const auto& id : ids)
      if (auto n = address_number(id); n && !c.partners.count(id)) numbers.push_back(*n);
  }
  if (!presence_budget_.charge(network, numbers, now)) {
    refusals_.note("presence queries from one source network over their limit of distinct ids an hour");
    peer->send_text(SM{SM::Error{kTooManyQueries}}.serialize());
    return;
  }
  std::vector<std::string> online;
  {
    std::shared_lock lock(online_mu_);
    for (const auto& id : ids)
      if (online_.count(id)) online.push_back(id);
  }
  peer->send_text(SM{SM::Presence{std::move(online)}}.serialize());
}

void Hub::on_binary(std::uint64_t conn, std::shared_ptr<const Bytes> frame) {
  // The frame is read before the lock: looking for an IDR slice may scan all of it.
  auto f = orvanel_protocol::media::unpack_relay(orvanel_protocol::media::as_bytes(frame->view()));
  if (!f) return;
  const std::string session_id(f->session_id);
  OutItem item;
  item.droppable = droppable_kind(f->kind);
  if (f->kind == orvanel_protocol::media::KIND_H264) {
    item.h264 = true;
    item.idr = starts_with_idr(f->payload);
    item.stream = session_id;
  }
  item.data = std::move(frame);
  routes_.forward(conn, session_id, std::move(item));
}

void Hub::on_oversized_binary(std::uint64_t conn) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(conn);
  if (it == clients_.end()) return;
  refusals_.note("relay frame over the size limit");
  send_error(*it->second, "relay frame over the limit of " + std::to_string(limits_.binary_max) + " bytes; dropped");
}

void Hub::on_lost_binary(std::uint64_t conn, std::string_view head) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(conn);
  if (it == clients_.end() || !it->second->registered()) return;
  Client& c = *it->second;
  refusals_.note("relay frame dropped: memory budget spent");
  auto f = orvanel_protocol::media::unpack_relay(orvanel_protocol::media::as_bytes(head));
  if (!f) return;
  Session* s = member_session(c, std::string(f->session_id), true);
  if (!s || !s->accepted) return;
  if (f->kind == orvanel_protocol::media::KIND_H264) {
    other_member(*s, conn)->peer->lost_picture(s->id);
  } else if (!droppable_kind(f->kind)) {
    send_error(c, "the service is busy; relay frame dropped");
  }
}

bool Hub::registered(std::uint64_t conn) const {
  std::lock_guard lock(mu_);
  auto it = clients_.find(conn);
  return it != clients_.end() && it->second->registered();
}

bool Hub::paired(std::uint64_t conn) const { return routes_.linked(conn); }

bool Hub::must_wait(std::uint64_t conn) const { return routes_.other_backlogged(conn, limits_.backlog_max); }

Hub::Session* Hub::member_session(Client& c, const std::string& session_id, bool quiet) {
  auto it = sessions_.find(session_id);
  if (it != sessions_.end() && (it->second->requester == c.conn || it->second->target == c.conn))
    return it->second.get();
  // A message that crossed the end of its session on the way is no fault of the sender.
  const bool lately_ended = std::find(c.ended.begin(), c.ended.end(), session_id) != c.ended.end();
  if (!quiet && !lately_ended) send_error(c, kNotMember);
  return nullptr;
}

Hub::Client* Hub::other_member(const Session& s, std::uint64_t conn) {
  return clients_.at(s.requester == conn ? s.target : s.requester).get();
}

void Hub::end_session(const std::string& session_id, std::uint64_t leaving, std::string_view reason, bool notify) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  std::unique_ptr<Session> s = std::move(it->second);
  sessions_.erase(it);
  // No frame of the session gets through once the route is gone, so none follows what is told below.
  if (s->accepted) routes_.unlink(session_id, s->requester, s->target);
  for (std::uint64_t member : {s->requester, s->target}) {
    auto c = clients_.find(member);
    if (c == clients_.end()) continue;
    auto& list = c->second->sessions;
    list.erase(std::remove(list.begin(), list.end(), session_id), list.end());
    c->second->ended.push_back(session_id);
    if (c->second->ended.size() > kEndedRemembered) c->second->ended.pop_front();
  }
  if (!notify) return;
  const std::uint64_t other_conn = s->requester == leaving ? s->target : s->requester;
  auto other = clients_.find(other_conn);
  if (other == clients_.end()) return;
  Client& o = *other->second;
  // Also for a request never accepted, whatever else the receiver has live: the computer asked
  // closes its prompt, and every request ends there exactly once.
  send(o, SM{SM::PeerLeft{session_id, std::string(reason)}});
}

void Hub::detach(Client& c, std::string_view reason) {
  if (c.registered()) {
    std::unique_lock online_lock(online_mu_);
    auto it = online_.find(c.address);
    if (it != online_.end() && it->second == c.conn) online_.erase(it);
  }
  const std::vector<std::string> sessions = c.sessions;
  for (const auto& id : sessions) {
    SERVER_INFO("session {}: {} went away", short_id(id), c.address);
    end_session(id, c.conn, reason, true);
  }
}

void Hub::on_closed(std::uint64_t conn) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(conn);
  if (it != clients_.end()) {
    std::unique_ptr<Client> c = std::move(it->second);
    clients_.erase(it);
    if (c->registered()) SERVER_INFO("connection {}: {} offline", conn, c->address);
    detach(*c, "peer went offline");
  }
  // A connection replaced by a newer registration left the map before its end: whichever end
  // empties the map, the last one here tells.
  if (clients_.empty() && when_empty_) std::exchange(when_empty_, nullptr)();
}

void Hub::tick(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  while (!expiries_.empty() && expiries_.front().first <= now) {
    const std::string id = std::move(expiries_.front().second);
    expiries_.pop_front();
    auto it = sessions_.find(id);
    if (it != sessions_.end() && !it->second->accepted) expire_request(id);
  }
  refusals_.flush(now);
  if (now - presence_swept_ >= std::chrono::minutes(1)) {
    presence_swept_ = now;
    presence_budget_.sweep(now);
  }
}

void Hub::expire_request(const std::string& session_id) {
  const Session& s = *sessions_.at(session_id);
  SERVER_INFO("session {}: not answered in time; request ended", short_id(session_id));
  Client& requester = *clients_.at(s.requester);
  // `denied` ends whatever request the requester has going, so it is not sent when the
  // requester has asked someone else since.
  bool asked_again = false;
  for (const auto& id : requester.sessions)
    asked_again = asked_again || (id != session_id && sessions_.at(id)->requester == requester.conn);
  if (!asked_again) send(requester, SM{SM::Denied{session_id, std::string("timeout")}});
  end_session(session_id, s.requester, "peer disconnected", true);
}

void Hub::close_all() {
  std::lock_guard lock(mu_);
  for (auto& [conn, c] : clients_) c->peer->close();
}

std::size_t Hub::clients() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

void Hub::when_empty(std::function<void()> done) {
  std::lock_guard lock(mu_);
  if (clients_.empty()) {
    done();
  } else {
    when_empty_ = std::move(done);
  }
}

orvanel::Result<std::size_t> Hub::remove_unused(std::chrono::seconds unused_for, std::chrono::seconds unused_if_never) {
  std::lock_guard lock(mu_);
  return store_.remove_unused(unused_for, unused_if_never);
}

}  // namespace orvanel_server
