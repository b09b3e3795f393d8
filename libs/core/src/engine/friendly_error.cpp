#include "friendly_error.hpp"

#include <array>
#include <initializer_list>
#include <optional>

#include "orvanel_core/log/log.hpp"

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

namespace {

constexpr std::string_view kRestart =
    "Unattended access is saved on this computer. Restart the connection service (orvanel-server) to turn on "
    "auto-accept.";
constexpr std::string_view kNotOnline =
    "That address is not online. Check the number, and that Orvanel is open and ready on the other computer.";
constexpr std::string_view kNotReady = "This computer is not ready yet. Wait until your address appears, then try again.";
constexpr std::string_view kDeclined = "The other computer declined this session.";
constexpr std::string_view kWrongPassword = "Wrong unattended password.";
constexpr std::string_view kBadAddress = "Enter a 9-digit address, like 123 456 789.";
constexpr std::string_view kWentOffline = "The other computer went offline.";
constexpr std::string_view kDisconnected = "The other computer disconnected.";
constexpr std::string_view kOwnAddress = "That is this computer's own address.";
constexpr std::string_view kTooMany = "Too many requests right now. Wait a minute and try again.";
constexpr std::string_view kBusy = "The other computer is answering another request. Try again in a moment.";

// The user's message for a text that one row of the table knows (a message of the table
// itself among them); none for any other.
std::optional<std::string> known_error(std::string_view text) {
  for (std::string_view message :
       {kRestart, kCouldNotReach, kNotOnline, kNotReady, kDeclined, kWrongPassword, kBadAddress, kWentOffline,
        kDisconnected, kOwnAddress, kTooMany, kBusy, kServiceRefused}) {
    if (text == message) return std::string(message);
  }
  if (is_unattended_protocol_mismatch(text)) return std::string(kRestart);
  const std::string t = lower_for_match(text);
  if (contains_any(t, {"ws://", "wss://", "http://"})) return std::string(kCouldNotReach);
  if (contains(t, "not online")) return std::string(kNotOnline);
  if (contains(t, "not registered")) return std::string(kNotReady);
  if (contains_any(t, {"declined", "denied"})) return std::string(kDeclined);
  if (contains_any(t, {"unattended password", "wrong password"})) return std::string(kWrongPassword);
  if (contains(t, "address must be")) return std::string(kBadAddress);
  if (contains_any(t, {"connection refused", "timed out", "timeout", "signaling", "i/o error", "os {",
                       "connect failed", "failed to lookup", "no such host", "network is unreachable",
                       "connection reset"}))
    return std::string(kCouldNotReach);
  if (contains(t, "peer went offline")) return std::string(kWentOffline);
  if (contains(t, "peer disconnected")) return std::string(kDisconnected);
  if (contains(t, "own address")) return std::string(kOwnAddress);
  // A request refused because the other computer's prompts are taken (by it, or by the service
  // for a request of the same network that still waits).
  if (contains(t, "answering another request")) return std::string(kBusy);
  // The service's refusals of a presence scan.
  if (contains_any(t, {"too many ids in one presence query", "too many presence queries; wait a minute"}))
    return std::string(kTooMany);
  if (contains_any(t, {"too many", "wait a minute", "busy"})) return std::string(kTooMany);
  return std::nullopt;
}

}  // namespace

std::string friendly_error(std::string_view text) {
  auto known = known_error(text);
  return known ? std::move(*known) : std::string(text);
}

std::string friendly_service_error(std::string_view text) {
  if (text.empty()) return {};
  if (auto known = known_error(text)) return std::move(*known);
  constexpr std::size_t kLogged = 200;  // the service's texts are short; a long one is cut
  ORVANEL_WARN("orvanel_core::engine", "the connection service said: {}{}", text.substr(0, kLogged),
               text.size() > kLogged ? "\u2026" : "");
  return std::string(kServiceRefused);
}

std::string friendly_denial(std::string_view reason) {
  if (reason == "timeout") {
    return "The other computer did not accept in time. They may be away, or they declined the session.";
  }
  return friendly_service_error(reason);
}

void emit_error(const async::Sender<CoreEvent>& events, std::string_view text) {
  (void)events.send(CoreEvent{CoreEvent::Error{friendly_error(text)}});
}

void emit_service_error(const async::Sender<CoreEvent>& events, std::string_view text) {
  (void)events.send(CoreEvent{CoreEvent::Error{friendly_service_error(text)}});
}

}  // namespace orvanel_core::engine
