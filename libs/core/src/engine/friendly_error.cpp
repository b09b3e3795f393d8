#include "orvanel_core/engine/friendly_error.hpp"

#include <array>
#include <initializer_list>

namespace orvanel_core::engine {

namespace {

// Lowercases for matching ASCII patterns. Only two characters outside ASCII have a lowercase
// form that holds ASCII: KELVIN SIGN (to "k") and CAPITAL I WITH DOT ABOVE (to "i" followed by
// a combining dot); every other non-ASCII character stays non-ASCII and so cannot take part in
// a match.
std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      out.append("i\xCC\x87");
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> patterns) {
  for (auto p : patterns)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

bool contains(std::string_view text, std::string_view pattern) { return text.find(pattern) != std::string_view::npos; }

}  // namespace

bool is_unattended_protocol_mismatch(std::string_view text) {
  const std::string t = lower_for_match(text);
  return contains(t, "set_unattended") || (contains(t, "unknown variant") && contains(t, "unattended"));
}

bool is_presence_protocol_mismatch(std::string_view text) {
  const std::string t = lower_for_match(text);
  return contains(t, "query_presence") || (contains(t, "unknown variant") && contains(t, "presence"));
}

std::string friendly_error(std::string_view text) {
  if (is_unattended_protocol_mismatch(text))
    return "Unattended access is saved on this computer. Restart the connection service (orvanel-server) to "
           "turn on auto-accept.";
  const std::string t = lower_for_match(text);
  if (contains_any(t, {"ws://", "wss://", "http://"})) return std::string(kCouldNotReach);
  if (contains(t, "not online"))
    return "That address is not online. Check the number, and that Orvanel is open and ready on the other "
           "computer.";
  if (contains(t, "not registered")) return "This computer is not ready yet. Wait until your address appears, then try again.";
  if (contains_any(t, {"declined", "denied"})) return "The other computer declined this session.";
  if (contains_any(t, {"unattended password", "wrong password"})) return "Wrong unattended password.";
  if (contains(t, "address must be")) return "Enter a 9-digit address, like 123 456 789.";
  if (contains_any(t, {"connection refused", "timed out", "timeout", "signaling", "i/o error", "os {",
                       "connect failed", "failed to lookup", "no such host", "network is unreachable",
                       "connection reset"}))
    return std::string(kCouldNotReach);
  if (contains(t, "peer went offline")) return "The other computer went offline.";
  if (contains(t, "peer disconnected")) return "The other computer disconnected.";
  return std::string(text);
}

void emit_error(const async::Sender<CoreEvent>& events, std::string_view text) {
  (void)events.send(CoreEvent{CoreEvent::Error{friendly_error(text)}});
}

}  // namespace orvanel_core::engine
