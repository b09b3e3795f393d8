#pragma once
// The shell's only managed state: the engine's command handle, registered once by the setup
// hook and handed to every page command.

#include "orvanel_core/engine/engine_handle.hpp"

namespace orvanel_desktop_lib {

struct AppState {
  orvanel_core::engine::EngineHandle engine;
};

}  // namespace orvanel_desktop_lib
