// The host's consent prompts as the engine keeps them: the page is shown one request at a time,
// and its Accept or Deny reaches the service only for the request its prompt shows.

#include "consent.hpp"

#include <algorithm>

#include "engine_state.hpp"
#include "service_requests.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_protocol/id/host_name.hpp"

namespace orvanel_core::engine {

namespace {

namespace msg = orvanel_protocol::messages;
using CM = msg::ClientMessage;
constexpr const char* kModule = "orvanel_core::engine";

constexpr const char* kBusy = "The other computer is answering another request. Try again in a moment.";

void show(LoopState& s, const ConsentRequest& r) {
  s.emit(CoreEvent::Incoming{r.session_id, r.from_display, r.hostname});
}

void refuse_busy(LoopState& s, const std::string& session_id) {
  (void)s.service.send(CM::Deny{session_id, std::string(kBusy)});
}

void show_next(LoopState& s) {
  if (auto next = s.prompts.close_open()) show(s, *next);
}

}  // namespace

void offer_prompt(LoopState& s, const msg::ServerMessage::Incoming& m) {
  const auto known_ids = s.recents.ids();
  const bool known = std::find(known_ids.begin(), known_ids.end(), m.from_id) != known_ids.end();
  ConsentRequest request{m.session_id, m.from_display, orvanel_protocol::id::clean_host_name(m.hostname), known,
                         s.now() + kRequestLife};
  // arrive gets a copy, so request is still whole when show reads it below. A bumped request comes
  // together with Waiting: when four strangers wait, a known arrival takes a place and the newest
  // stranger is denied as busy.
  auto outcome = s.prompts.arrive(request);
  if (outcome.bumped) refuse_busy(s, outcome.bumped->session_id);
  switch (outcome.kind) {
    case ConsentPrompts::Arrival::Opened:
      show(s, request);
      break;
    case ConsentPrompts::Arrival::Refused: refuse_busy(s, m.session_id); break;
    case ConsentPrompts::Arrival::Waiting:
    case ConsentPrompts::Arrival::Duplicate:
      break;
  }
}

void answer_prompt(LoopState& s, const std::string& session_id, bool accept) {
  // If s1 was withdrawn and s2 has opened since, a late Accept for s1 stops here and leaves the
  // prompt of s2 alone.
  if (!s.prompts.is_open(session_id)) return;  // not the request the prompt shows
  if (accept) {
    // The id is remembered only when send reports success; the prompt closes either way.
    if (s.service.send(CM::Accept{session_id})) remember_host_accept(s.host_accepts, session_id);
  } else {
    std::erase(s.host_accepts, session_id);
    (void)s.service.send(CM::Deny{session_id, std::nullopt});
  }
  show_next(s);
}

bool withdraw_prompt(LoopState& s, const std::string& session_id) {
  if (s.session && s.session->session_id == session_id) return false;
  switch (s.prompts.withdraw(session_id)) {
    case ConsentPrompts::Withdrawal::None:
      return false;
    case ConsentPrompts::Withdrawal::Waiting:
      return true;
    case ConsentPrompts::Withdrawal::Open:
      // This event has to be built before show_next, whose close_open replaces the open request:
      // afterwards open() would name the next request or hold none.
      s.emit(CoreEvent::IncomingWithdrawn{session_id, s.prompts.open()->from_display});
      show_next(s);
      return true;
  }
  return false;
}

void expire_prompts(LoopState& s) {
  // expired returns copies of the ids, so withdrawing inside the loop cannot disturb it. An id
  // that was waiting when listed may be the open one by its turn, which is why withdraw_prompt
  // looks its place up again.
  for (const auto& id : s.prompts.expired(s.now())) {
    ORVANEL_INFO(kModule, "a request ran out of time unanswered; its prompt is closed");
    (void)withdraw_prompt(s, id);
  }
}

// Only the open request needs an event, since the page was never shown the waiting ones. The
// service is sent no Deny here.
void drop_prompts(ConsentPrompts& prompts, const async::Sender<CoreEvent>& events) {
  if (auto open = prompts.clear())
    (void)events.send(CoreEvent{CoreEvent::IncomingWithdrawn{open->session_id, open->from_display}});
}

}  // namespace orvanel_core::engine
