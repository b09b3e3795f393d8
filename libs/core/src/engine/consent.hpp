#pragma once
// The host's consent prompts as the loop keeps them (the state machine is ConsentPrompts): the
// page is shown one request at a time, and its Accept or Deny reaches the service only for the
// request its prompt shows.

#include <chrono>
#include <string>

#include "consent_prompts.hpp"
#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_protocol/messages/server_message.hpp"

namespace orvanel_core::engine {

struct LoopState;

// A request shown or waiting here ends by itself this long after it came: the service's own
// limit plus a second, so a service that never says the request is gone leaves no dead prompt.
inline constexpr std::chrono::seconds kRequestLife{46};

// An incoming request for the user: shown at once when no prompt is open, else kept waiting
// (bounded; one beyond is denied as busy). Its host name is cleaned here.
void offer_prompt(LoopState& state, const orvanel_protocol::messages::ServerMessage::Incoming& request);
// The page's Accept or Deny: sent only for the open prompt's session id; the next waiting
// request then opens its own prompt.
void answer_prompt(LoopState& state, const std::string& session_id, bool accept);
// A request that ended before it was answered, while no session of that id is live: an open
// prompt closes (`incoming_withdrawn`) and the next one opens, a waiting one leaves silently.
// False when the id is neither.
bool withdraw_prompt(LoopState& state, const std::string& session_id);
// The requests whose time (kRequestLife) is up are withdrawn as by withdraw_prompt.
void expire_prompts(LoopState& state);
// The service connection is gone or replaced: every request is forgotten, an open prompt closed.
void drop_prompts(ConsentPrompts& prompts, const async::Sender<CoreEvent>& events);

}  // namespace orvanel_core::engine
