/*
 * Hands out one shared logger, built on the first call, that drops messages below info and flushes
 * each one it writes.
 */
#include "log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace orvanel_server {

spdlog::logger& log() {
  static auto instance = [] {
    auto l = std::make_shared<spdlog::logger>("orvanel-server", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    l->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    return l;
  }();
  return *instance;
}

}  // namespace orvanel_server
