#pragma once
// The path a live session's frames take (negotiating, direct, relayed), and the one way a
// session goes over the relay, go_relayed.

#include <chrono>
#include <optional>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/select.hpp"
#include "orvanel_core/engine/core_event.hpp"

namespace orvanel_core::engine {

// The peers have not met directly this long after the session's start: it goes over the relay.
inline constexpr std::chrono::seconds kRelayFallback{8};

// The way a session's frames take. It starts negotiating (frames go on the data channel once
// it opens, through the service until then) and becomes direct when the peers meet; either way
// it can become relayed (through the service only), and stays so for the rest of the session.
// A session whose peer session could not be made starts relayed.
class SessionPath {
 public:
  enum class Way { Negotiating, Direct, Relayed };

  Way way() const { return way_; }
  bool direct() const { return way_ == Way::Direct; }
  bool relayed() const { return way_ == Way::Relayed; }
  // While negotiating: the instant the session goes over the relay, the peers not met by then.
  std::optional<async::Instant> relay_deadline() const { return way_ == Way::Negotiating ? relay_at_ : std::nullopt; }
  void negotiate_until(async::Instant relay_at) { relay_at_ = relay_at; }
  // The peers met directly; false (and nothing changes) unless it was still negotiating.
  bool met_directly() {
    if (way_ != Way::Negotiating) return false;
    way_ = Way::Direct;
    return true;
  }
  // False (and nothing changes) when it was relayed already. go_relayed also tells the page
  // and the service.
  bool to_relay() {
    if (way_ == Way::Relayed) return false;
    way_ = Way::Relayed;
    return true;
  }
  // Its status line: "Using a relayed connection", "Connected" once the peers meet directly,
  // "Connecting…" until then.
  const char* status() const {
    switch (way_) {
      case Way::Relayed: return "Using a relayed connection";
      case Way::Direct: return "Connected";
      case Way::Negotiating: break;
    }
    return "Connecting\u2026";
  }

 private:
  Way way_ = Way::Negotiating;
  std::optional<async::Instant> relay_at_;
};

struct LiveSession;
struct ServiceLink;

// Who moved the session to the relay: this side tells the service use_relay, the service
// needs no telling.
enum class RelayedBy { ThisSide, Service };
// The session goes over the relay for the rest of its life: the page's status line says so and,
// when this side decided it, the service is told. Nothing when it is relayed already, so
// use_relay goes out once at most.
void go_relayed(LiveSession& session, const ServiceLink& service, const async::Sender<CoreEvent>& events, RelayedBy by);

}  // namespace orvanel_core::engine
