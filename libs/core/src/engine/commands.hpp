#pragma once
// The shell's commands, carried out by the engine loop.

#include <boost/asio/awaitable.hpp>

#include "orvanel_core/engine/engine_command.hpp"

namespace orvanel_core::engine {

struct LoopState;

// False when the command ends the loop.
boost::asio::awaitable<bool> handle_command(LoopState& state, EngineCommand command);

}  // namespace orvanel_core::engine
