// The host's consent prompts as the engine keeps them: the page is shown one request at a time,
// and its Accept or Deny reaches the service only for the request its prompt shows.

#include "engine_ops.hpp"
#include "orvanel_protocol/id/host_name.hpp"

namespace orvanel_core::engine {

namespace {

namespace msg = orvanel_protocol::messages;
using CM = msg::ClientMessage;

constexpr const char* kBusy = "The other computer is answering another request. Try again in a moment.";

void show(LoopState& s, const ConsentRequest& r) {
  s.emit(CoreEvent::Incoming{r.session_id, r.from_display, r.hostname});
}

void show_next(LoopState& s) {
  if (auto next = s.prompts.close_open()) show(s, *next);
}

}  // namespace

void offer_prompt(LoopState& s, const msg::ServerMessage::Incoming& m) {
  ConsentRequest request{m.session_id, m.from_display, orvanel_protocol::id::clean_host_name(m.hostname)};
  switch (s.prompts.arrive(request)) {
    case ConsentPrompts::Arrival::Opened:
      show(s, request);
      break;
    case ConsentPrompts::Arrival::Refused:
      if (s.client) (void)s.client->send(CM::Deny{m.session_id, std::string(kBusy)});
      break;
    case ConsentPrompts::Arrival::Waiting:
    case ConsentPrompts::Arrival::Duplicate:
      break;
  }
}

void answer_prompt(LoopState& s, const std::string& session_id, bool accept) {
  if (!s.prompts.is_open(session_id)) return;  // not the request the prompt shows
  if (accept) {
    if (s.client && s.client->send(CM::Accept{session_id})) remember_host_accept(s, session_id);
  } else {
    std::erase(s.host_accepts, session_id);
    if (s.client) (void)s.client->send(CM::Deny{session_id, std::nullopt});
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
      s.emit(CoreEvent::IncomingWithdrawn{session_id, s.prompts.open()->from_display});
      show_next(s);
      return true;
  }
  return false;
}

void drop_prompts(LoopState& s) {
  if (auto open = s.prompts.clear()) s.emit(CoreEvent::IncomingWithdrawn{open->session_id, open->from_display});
}

}  // namespace orvanel_core::engine
