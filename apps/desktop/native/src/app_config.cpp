/*
 * Supplies the fixed values that the window and the page are set up with. make_context joins them:
 * it fills a Context from app_config, package_info, permissions and the icon's pixels, and adds
 * the asset set it is given. The functions share no state, but the version and the window label
 * are each written in two places and must be changed together.
 */
#include "orvanel_desktop_lib/app_config.hpp"

#include <stdexcept>

#include "orvanel_desktop_lib/icon.hpp"

namespace orvanel_desktop_lib {

webview::Permissions permissions() {
  // The grants name their window by label, so this text must equal window.label in app_config.
  return webview::Permissions{
      "main",
      {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|unminimize", "plugin:window|show",
       "plugin:window|set_focus", "plugin:window|request_user_attention", "plugin:window|is_fullscreen",
       "plugin:window|set_fullscreen", "plugin:clipboard|read_text"}};
}

webview::PackageInfo package_info() {
  auto version = webview::parse_version("0.1.0");
  // build_context catches this on the start-up thread and turns it into a start-up failure.
  if (!version) throw std::logic_error("package version does not parse");
  return webview::PackageInfo{"Orvanel", *version, "", "Orvanel host and viewer", "orvanel-desktop"};
}

webview::AppConfig app_config() {
  webview::AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = "0.1.0";
  c.identifier = std::string(kIdentifier);
  c.scheme = "orvanel";
  c.bridge_global = "__orvanel";
  c.window.label = "main";
  c.window.url = "index.html";
  c.window.title = "Orvanel";
  c.window.width = 1120.0;
  c.window.height = 760.0;
  c.window.center = true;
  c.window.devtools = false;
  c.window.background = "#0c111a";  // the page's --bg
  c.frontend_dist = "../dist";
  c.dev_url = "http://127.0.0.1:1420/";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                    "icons/icon.png"};
  c.content_security_policy = std::string(kContentSecurityPolicy);
  return c;
}

webview::Context make_context(const webview::AssetSet& assets) {
  webview::Context ctx;
  ctx.config = app_config();
  ctx.package = package_info();
  // The pointer leads to 32 * 32 * 4 = 4096 bytes with static storage, so it stays valid however
  // long the context lives.
  ctx.default_icon = webview::Icon{kIconSize, kIconSize, kIconRgba.data()};
  ctx.permissions = permissions();
  ctx.assets = assets;
  return ctx;
}

}  // namespace orvanel_desktop_lib
