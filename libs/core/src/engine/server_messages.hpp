#pragma once
// The loop's reaction to each message of the connection service.

#include <boost/asio/awaitable.hpp>

#include "orvanel_protocol/messages/server_message.hpp"

namespace orvanel_core::engine {

struct LoopState;

boost::asio::awaitable<void> handle_server_msg(orvanel_protocol::messages::ServerMessage message, LoopState& state);

}  // namespace orvanel_core::engine
