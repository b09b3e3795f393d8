#pragma once
// The engine configuration taken from the environment at start-up.
//
// A variable counts as present when it is set and its value is valid UTF-8; present values are
// taken exactly as they are (an empty value is an empty text). Nothing here is logged: the TURN
// password in particular goes into the configuration and nowhere else.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel_core/engine/engine_config.hpp"

namespace orvanel_desktop_lib {

// Value of a variable when present (set and valid UTF-8).
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_environment();

inline constexpr std::string_view kBuiltInServerUrl = "ws://127.0.0.1:8090/ws";

// ORVANEL_SERVER when present, else the built-in URL. Read afresh at every call.
std::string default_server_url(const EnvLookup& env = process_environment());

// ORVANEL_STUN split at every comma, each piece trimmed of Unicode white space at both ends,
// empty pieces kept.
std::vector<std::string> split_stun_list(std::string_view text);

// EngineConfig::default_config() with server_url, the ICE settings and data_dir set.
orvanel_core::engine::EngineConfig engine_config(const EnvLookup& env,
                                                 std::optional<std::filesystem::path> data_dir);

}  // namespace orvanel_desktop_lib
