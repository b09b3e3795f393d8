#pragma once
// Starts the session engine on a detached thread "orvanel-engine" and returns at once, before
// the engine has connected anywhere. Events come back on `events` in the order reported.

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/engine/engine_config.hpp"
#include "orvanel_core/engine/engine_handle.hpp"

namespace orvanel_core::engine {

EngineHandle start_engine(EngineConfig config, async::Sender<CoreEvent> events);

}  // namespace orvanel_core::engine
