#pragma once
// The connection service's log: one spdlog logger writing to standard error.
// Never pass outside text as the format string, and never log a password, an install id or a
// relay payload.

#include <spdlog/spdlog.h>

namespace orvanel_server {

spdlog::logger& log();

}  // namespace orvanel_server

#define SERVER_INFO(...) ::orvanel_server::log().info(__VA_ARGS__)
#define SERVER_WARN(...) ::orvanel_server::log().warn(__VA_ARGS__)
#define SERVER_ERROR(...) ::orvanel_server::log().error(__VA_ARGS__)
