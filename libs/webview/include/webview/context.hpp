#pragma once
// The application context: everything the framework needs to open the window, fixed before
// the event loop starts. Built once (on any thread) and handed to Builder::run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview/assets.hpp"

namespace webview {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a page of the embedded assets
  std::string title = "webview";
  double width = 800.0;   // inner size, logical pixels
  double height = 600.0;
  bool center = false;
  bool devtools = false;
  // What the web view paints before the page does (and under a page without a background): a
  // colour as "#rrggbb"; empty leaves the web view's own white.
  std::string background;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;     // reverse-domain name; names the application data directory
  std::string scheme = "app";  // the embedded pages are served as <scheme>://localhost/<path>
  std::string bridge_global = "__webview";  // window.<name> is the page's bridge object
  WindowConfig window;
  std::string frontend_dist;  // where the embedded files came from (informative)
  std::string dev_url;        // development page address (informative; never loaded)
  std::vector<std::string> bundle_icons;
  // Sent as Content-Security-Policy with every HTML document of the embedded assets.
  std::string content_security_policy;
};

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};
// "MAJOR.MINOR.PATCH" (decimal, no leading zeros, no pre-release or build part).
std::optional<Version> parse_version(std::string_view text);

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A picture of width*height RGBA pixels in static storage, used in place.
struct Icon {
  int width = 0, height = 0;
  const std::uint8_t* rgba = nullptr;
};

// Which built-in commands ("plugin:<group>|<name>") the page may call. A call runs only when it
// comes from the window whose label is `window` and from the window's own origin, and its
// command is listed. The application's own commands need no grant (own origin still required).
struct Permissions {
  std::string window;
  std::vector<std::string> allowed;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  Icon default_icon;
  Permissions permissions;
  AssetSet assets;
};

}  // namespace webview
