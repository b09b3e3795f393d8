#pragma once
// The user messages shown for error texts, and the two probes that recognise a connection
// service too old to know set_unattended or query_presence.
//
//   friendly_error("signaling connect failed: Connection refused")
//       // "Could not reach the connection service. Check your internet and try again."
//   emit_error(events, "Address must be 9 digits");   // error event with the mapped text
//
//   friendly_service_error("not a member of this session")
//       // "The connection service refused the request." (and the text goes to the log)
//
// Patterns are matched as plain substrings of the lowercased text; a text that matches none
// comes back unchanged from friendly_error. A text the connection service sent that matches
// none is not shown: friendly_service_error logs it and gives kServiceRefused.

#include <string>
#include <string_view>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"

namespace orvanel_core::engine {

inline constexpr std::string_view kCouldNotReach =
    "Could not reach the connection service. Check your internet and try again.";

inline constexpr std::string_view kServiceRefused = "The connection service refused the request.";

std::string friendly_error(std::string_view text);
// For a text the connection service sent (an error, a denial's or a departure's reason); an
// empty text stays empty.
std::string friendly_service_error(std::string_view text);

bool is_unattended_protocol_mismatch(std::string_view text);
bool is_presence_protocol_mismatch(std::string_view text);

// Sends `error` {friendly_error(text)}; a closed channel is ignored.
void emit_error(const async::Sender<CoreEvent>& events, std::string_view text);
// Sends `error` {friendly_service_error(text)}.
void emit_service_error(const async::Sender<CoreEvent>& events, std::string_view text);

}  // namespace orvanel_core::engine
