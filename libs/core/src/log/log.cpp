/*
 * Holds the process's one logger, built on first use, which discards records until set_sink gives
 * it a sink.
 */
#include "orvanel_core/log/log.hpp"

#include <spdlog/sinks/null_sink.h>

#include <mutex>

namespace orvanel_core::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

spdlog::logger& logger() {
  static auto instance = [] {
    auto l = std::make_shared<spdlog::logger>("orvanel", std::make_shared<spdlog::sinks::null_sink_mt>());
    l->set_level(spdlog::level::info);
    return l;
  }();
  return *instance;
}

void set_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  std::lock_guard lock(sink_mutex());
  auto& sinks = logger().sinks();
  sinks.clear();
  // The list is never left empty: a null sink argument puts the discarding sink back.
  sinks.push_back(sink ? std::move(sink) : std::make_shared<spdlog::sinks::null_sink_mt>());
}

}  // namespace orvanel_core::log
