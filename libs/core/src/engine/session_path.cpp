/*
 * Switches a session's path to the relay first, so a repeated call stops there and the status read
 * afterwards is already the relayed one.
 */
#include "session_path.hpp"

#include "live_session.hpp"
#include "service_link.hpp"

namespace orvanel_core::engine {

void go_relayed(LiveSession& session, const ServiceLink& service, const async::Sender<CoreEvent>& events,
                RelayedBy by) {
  if (!session.path.to_relay()) return;
  if (by == RelayedBy::ThisSide)
    (void)service.send(orvanel_protocol::messages::ClientMessage::UseRelay{session.session_id});
  (void)events.send(CoreEvent{CoreEvent::Status{session.path.status()}});
}

}  // namespace orvanel_core::engine
