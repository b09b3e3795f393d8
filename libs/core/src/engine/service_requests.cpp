// This computer's requests to the service (connect, presence) and what the loop keeps of them
// (the requests it waits on, the ids it accepted), with the page events its handlers share.

#include "service_requests.hpp"

#include <algorithm>

#include "engine_state.hpp"
#include "friendly_error.hpp"

namespace orvanel_core::engine {

using CM = orvanel_protocol::messages::ClientMessage;

void emit_recents(const async::Sender<CoreEvent>& events, const recents::RecentsStore& recents) {
  (void)events.send(CoreEvent{CoreEvent::Recents{recents.entries}});
}

namespace {

// Both lists stay small: a flood of requests or accepts forgets the oldest.
constexpr std::size_t kMaxWaited = 16;

template <class T>
void push_bounded(std::vector<T>& list, T item) {
  if (list.size() >= kMaxWaited) list.erase(list.begin());
  list.push_back(std::move(item));
}

}  // namespace

void send_connect(LoopState& s, const std::string& target_id, const std::optional<std::string>& password,
                  std::optional<async::Instant> until) {
  if (!s.service.connected()) return;
  // Asked again while the last request to that computer still waits: the new one replaces it
  // (the service keeps one unanswered request per network and target, and refuses a second).
  const auto now = s.now();
  auto& sent = s.connecting.sent;
  const auto before = sent.size();
  std::erase_if(sent, [&](const SentConnect& c) { return c.target == target_id && now < c.expires; });
  if (sent.size() != before) (void)s.service.send(CM::CancelConnect{target_id});
  s.status("Connecting\u2026");
  auto queued = s.service.send(CM::Connect{target_id, password});
  if (!queued) {
    emit_error(s.events, queued.error());
    return;
  }
  s.connecting.deadline = until ? *until : now + kConnectLimit;
  push_bounded(sent, SentConnect{target_id, *s.connecting.deadline, now, s.service.connection});
}

void remember_host_accept(std::vector<std::string>& host_accepts, const std::string& session_id) {
  if (std::find(host_accepts.begin(), host_accepts.end(), session_id) == host_accepts.end())
    push_bounded(host_accepts, session_id);
}

void ask_presence(LoopState& s) {
  if (s.presence_held_until && s.now() < *s.presence_held_until) return;
  s.presence_held_until.reset();
  auto ids = s.recents.ids();
  if (ids.empty()) return;
  (void)s.service.send(CM::QueryPresence{std::move(ids)});
}

}  // namespace orvanel_core::engine
