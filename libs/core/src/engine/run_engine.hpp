#pragma once
// The engine's main loop: loads the stored settings, connects to the connection service and
// then serves the shell's commands, the service's messages, the peer session's events, the host
// frames and its four deadlines, one at a time, until the command channel closes or Shutdown
// arrives. It always ends with success and sends no event when it ends.

#include <boost/asio/awaitable.hpp>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/engine/engine_command.hpp"
#include "orvanel_core/engine/engine_config.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_core::engine {

// Runs on `runtime` (which also carries the host capture tasks it starts).
boost::asio::awaitable<orvanel::Status> run_engine(async::Runtime& runtime, EngineConfig config,
                                                   async::Sender<CoreEvent> events,
                                                   async::Receiver<EngineCommand> commands);

}  // namespace orvanel_core::engine
