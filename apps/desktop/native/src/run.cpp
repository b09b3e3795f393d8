/*
 * Names the real engine's start function, keeping it out of launch.
 */
#include "orvanel_core/engine/start_engine.hpp"
#include "orvanel_desktop_lib/run.hpp"

namespace orvanel_desktop_lib {

void run() { launch(&orvanel_core::engine::start_engine); }

}  // namespace orvanel_desktop_lib
