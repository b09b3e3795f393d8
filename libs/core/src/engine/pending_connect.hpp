#pragma once
// The engine loop's record of this computer's own connect request, from the user's Connect until
// it is answered, refused, cancelled or out of time. It belongs to the loop alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvanel_core/async/select.hpp"

namespace orvanel_core::engine {

struct QueuedConnect {
  std::string id;  // nine digits
  std::optional<std::string> password;
  // Sent once already, on a connection that died before it was answered: it goes again once
  // registered on the next one, keeping its first limit.
  bool again = false;
};

// A connect request this computer sent and still waits on: only its target may start a
// viewer session, until `expires`.
struct SentConnect {
  std::string target;  // nine digits
  async::Instant expires;
  async::Instant sent_at;
  std::uint64_t connection = 0;  // the generation of the service connection it went out on
};

struct PendingConnect {
  std::optional<QueuedConnect> queued;     // waits until this computer is registered
  std::vector<SentConnect> sent;           // requests sent and neither cancelled nor expired
  std::optional<async::Instant> deadline;  // the connect limit of the last one queued or sent
  std::optional<std::string> last_password;
  std::optional<std::string> last_target;  // the nine digits of that Connect

  // Nothing is waited on any more: a late answer starts nothing, and the password typed is
  // no longer kept.
  void forget() { *this = PendingConnect{}; }
  // The service connection is gone: a request still within its limit waits to be sent again
  // on the next one (queued, with its limit); anything else is forgotten.
  void connection_lost(async::Instant now) {
    const bool waiting = deadline && now < *deadline && (queued || !sent.empty()) && last_target;
    if (!waiting) {
      forget();
      return;
    }
    if (!queued) queued = QueuedConnect{*last_target, last_password, true};
    sent.clear();
  }
};

}  // namespace orvanel_core::engine
