#pragma once
// The page's ten commands: each call's arguments are read and type-checked, turned into one
// EngineCommand and handed to the engine; the call is answered at once with null (or, for
// default_server_url, with the URL). Refusal texts are part of the page's contract:
//   "Command <name> not found" (from the framework, for a name that is none of the ten)
//   "invalid args `<key>` for command `<name>`: command <name> missing required key <key>"
//   "invalid args `<key>` for command `<name>`: invalid type: <found>, expected <wanted>"
// Nothing is logged here: arguments carry passwords.

#include <nlohmann/json.hpp>

#include <string>

#include "orvanel_desktop_lib/app_state.hpp"
#include "webview/app.hpp"

namespace orvanel_desktop_lib {

// The framework's handler of the application's own commands.
webview::Reply handle_command(webview::Invocation& call);

// The same, given the call's parts (state: null when none is managed).
webview::Reply handle_command(const std::string& name, const nlohmann::json& args, const AppState* state);

}  // namespace orvanel_desktop_lib
