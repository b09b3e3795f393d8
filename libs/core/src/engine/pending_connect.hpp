#pragma once
// The engine loop's record of this computer's own connect request, from the user's Connect until
// it is answered, refused, cancelled or out of time. It belongs to the loop alone.

#include <optional>
#include <string>
#include <vector>

#include "orvanel_core/async/select.hpp"

namespace orvanel_core::engine {

struct QueuedConnect {
  std::string id;  // nine digits
  std::optional<std::string> password;
};

// A connect request this computer sent and still waits on: only its target may start a
// viewer session, until `expires`.
struct SentConnect {
  std::string target;  // nine digits
  async::Instant expires;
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
};

}  // namespace orvanel_core::engine
