#pragma once
// A stand-in for the engine in the window's tests: the application starts it in the engine's
// place (`starter()`), and the test reads the commands the page sent and sends the events an
// engine would.

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/engine/engine_command.hpp"
#include "orvanel_core/engine/engine_config.hpp"
#include "orvanel_core/engine/engine_handle.hpp"
#include "orvanel_desktop_lib/run.hpp"

namespace orvanel_desktop_lib {

struct StandInEngine {
  std::mutex mu;
  std::optional<orvanel_core::engine::EngineConfig> config;  // what the application started it with
  orvanel_core::async::Receiver<orvanel_core::engine::EngineCommand> commands;
  orvanel_core::async::Sender<orvanel_core::engine::CoreEvent> events;
  // Sent the moment it starts, before the page has subscribed, as the engine does.
  std::vector<orvanel_core::engine::CoreEvent> at_start;

  EngineStarter starter() {
    return [this](orvanel_core::engine::EngineConfig c, orvanel_core::async::Sender<orvanel_core::engine::CoreEvent> ev) {
      std::lock_guard lock(mu);
      config = std::move(c);
      events = std::move(ev);
      auto [tx, rx] = orvanel_core::async::make_channel<orvanel_core::engine::EngineCommand>();
      commands = std::move(rx);
      for (const auto& e : at_start) events.send(e);
      return orvanel_core::engine::EngineHandle{std::move(tx)};
    };
  }

  // The commands the page sent since the last call, in order.
  std::vector<orvanel_core::engine::EngineCommand> drain() {
    std::vector<orvanel_core::engine::EngineCommand> out;
    while (auto c = commands.try_receive()) out.push_back(std::move(*c));
    return out;
  }
};

}  // namespace orvanel_desktop_lib
