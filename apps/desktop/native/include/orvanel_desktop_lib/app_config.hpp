#pragma once
// The application context: configuration, package information, default icon, the window's
// permissions and the embedded page. Every value is fixed at build time.

#include <string_view>

#include "webview/context.hpp"

namespace orvanel_desktop_lib {

inline constexpr std::string_view kIdentifier = "org.orvanel.desktop";
inline constexpr std::string_view kProductName = "Orvanel";

// Sent with the page: it holds commands that change unattended access, and shows values that
// come from peers and the service.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'none'; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

// The built-in commands granted to the window "main": the page's event subscription, the
// window operations it uses and the reading of the clipboard's text. No other built-in
// command exists for the page.
webview::Permissions permissions();

webview::PackageInfo package_info();
webview::AppConfig app_config();

// The embedded page (generated at build time).
const webview::AssetSet& embedded_assets();

// Assembles the context around the asset set (on the start-up thread).
webview::Context make_context(const webview::AssetSet& assets);

}  // namespace orvanel_desktop_lib
