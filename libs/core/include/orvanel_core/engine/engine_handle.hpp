#pragma once
// The shell's end of the engine's command channel, returned by start_engine. send() never
// blocks, may be called from any thread, and drops the command silently once the engine has
// stopped.

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/engine_command.hpp"

namespace orvanel_core::engine {

struct EngineHandle {
  async::Sender<EngineCommand> commands;

  void send(EngineCommand command) const { (void)commands.send(std::move(command)); }
};

}  // namespace orvanel_core::engine
