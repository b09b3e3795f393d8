#pragma once
// Starting a session on either side once the service reports it accepted, when this computer
// asked for it: as host, an id it accepted; as viewer, a peer it sent a request to.

#include <boost/asio/awaitable.hpp>

#include "orvanel_protocol/messages/server_message.hpp"

namespace orvanel_core::engine {

struct LoopState;

boost::asio::awaitable<void> handle_accepted(const orvanel_protocol::messages::ServerMessage::Accepted& message,
                                             LoopState& state);

}  // namespace orvanel_core::engine
