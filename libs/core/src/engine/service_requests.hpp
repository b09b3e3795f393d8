#pragma once
// This computer's requests to the service (connect, presence) and what the loop keeps of them:
// the requests it waits on and the ids it accepted as host.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/select.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/recents/recents_store.hpp"

namespace orvanel_core::engine {

struct LoopState;

inline constexpr std::chrono::seconds kConnectLimit{45};
// After the service refused a presence query, the next one waits this long at least.
inline constexpr std::chrono::seconds kPresenceRefusedWait{60};

// `recents` with a copy of every entry, in list order.
void emit_recents(const async::Sender<CoreEvent>& events, const recents::RecentsStore& recents);

// Status "Connecting…", then `connect` to the service (nothing without a connection),
// remembering the target as one this computer waits on until the connect limit has passed
// (45 s, else an error event when it could not be queued).
// `until`: the limit of a request sent again on a new connection, which keeps the first one's.
void send_connect(LoopState& state, const std::string& target_id, const std::optional<std::string>& password,
                  std::optional<async::Instant> until = std::nullopt);
// Remembers a session id this computer accepted as host, until its session starts (the newest
// few).
void remember_host_accept(std::vector<std::string>& host_accepts, const std::string& session_id);
// `query_presence` with the ids of the recent entries (nothing without a connection or entries),
// unless the service refused one less than kPresenceRefusedWait ago.
void ask_presence(LoopState& state);

}  // namespace orvanel_core::engine
