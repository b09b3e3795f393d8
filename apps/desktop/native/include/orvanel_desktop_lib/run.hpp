#pragma once
// Program start-up: the application context is built on a start-up thread with an 8 MiB stack,
// then the window's event loop runs on the calling thread until the window is closed. In the
// setup hook the engine is configured from the environment and started, the event forwarding
// task is spawned and the engine handle is registered as AppState.
//
// Every start-up failure prints one message on standard error and exits with status 101. When
// the window closes the process ends at once (_exit): the detached engine thread may still be
// using static objects.

#include <functional>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/engine/engine_config.hpp"
#include "orvanel_core/engine/engine_handle.hpp"
#include "webview/app.hpp"

namespace orvanel_desktop_lib {

using EngineStarter = std::function<orvanel_core::engine::EngineHandle(
    orvanel_core::engine::EngineConfig, orvanel_core::async::Sender<orvanel_core::engine::CoreEvent>)>;

// The setup hook, with the engine started by `start`.
void setup(webview::AppHandle& app, const EngineStarter& start);

// A builder with the setup hook and the command handler registered.
webview::Builder make_builder(EngineStarter start);

// Start-up with `start` as the engine: never returns.
[[noreturn]] void launch(EngineStarter start);

// Start-up with the real engine (orvanel_core::engine::start_engine).
[[noreturn]] void run();

}  // namespace orvanel_desktop_lib
