#pragma once
// The one origin the window trusts: its own embedded pages, "<scheme>://localhost/...".

#include <string>
#include <string_view>

namespace webview::detail {

// "<scheme>://localhost/" + path (path without its leading '/').
std::string own_url(std::string_view scheme, std::string_view path);

// True when `uri` is a URL of the window's own origin (scheme and host exactly, no port, no
// user info). Anything else, including about:blank and data:, is foreign.
bool is_own_origin(std::string_view scheme, std::string_view uri);

}  // namespace webview::detail
