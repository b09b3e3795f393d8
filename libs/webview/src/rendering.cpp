// The web view's rendering path. WebKit's GPU path (accelerated compositing, GPU raster by
// Skia) runs on whatever GL the system has; on a software GL (Mesa's llvmpipe/swrast, as under
// Xvfb or on machines without a GPU driver) its threads crashed the page's process. The window
// shows one page of controls and pictures, which the CPU path draws at little cost, so it is
// used always.

#include <cstdlib>

#include "core.hpp"

namespace webview::detail {

void choose_rendering_path() {
  // Read by the page's process, which inherits the environment; a value the user set wins.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

void configure_rendering(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
}

}  // namespace webview::detail
